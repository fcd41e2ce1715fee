// Controls of the test host: the lines msg printed, the time ambrel_time
// reports and the camera-to-world matrix tovka_getc2w hands out.
#ifndef TOVKA_TESTHOST_H
#define TOVKA_TESTHOST_H

#include <string>
#include <vector>

#include "geometry.h"

struct stuff;

// Every msg line since the last clear, without the trailing newline.
const std::vector<std::string>& testhost_lines();
std::string testhost_last();
void testhost_clear();
// True when some captured line contains text.
bool testhost_saw(const std::string& text);
// Off silences the echo of msg lines to stderr.
void testhost_echo(bool on);

void testhost_settime(double seconds);
void testhost_advance(double seconds);

void testhost_setc2w(const Matrix& m);

// Makes a 256x256 offscreen GL context current (once per process); false when
// the machine has none, so GL tests can skip.
bool testhost_glcontext();

// Releases a set made by dazure_init with what the store and the defaults hang on it.
// ownclock: the set's clock is its private one and goes too.
void testhost_freeset(stuff* st, bool ownclock = true);
// tovka_scene_reset with testhost_freeset for sets whose clock is not the scene's.
void testhost_resetscene();

#endif
