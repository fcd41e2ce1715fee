// A particle set with a private clock, a small data file read into it, and a
// way to run one command handler on a typed line, for the command-family tests.
#ifndef TOVKA_CMD_FIXTURE_H
#define TOVKA_CMD_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "futil.h"
#include "tovka_cmds.h"
#include "tovka_testhost.h"
#include "tovkabrains.h"

class CmdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost_echo(false);
    testhost_clear();
    char name[] = "test";
    char* argv[] = {name, nullptr};
    st = dazure_init(1, argv);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->clk, nullptr);
    char tmpl[] = "/tmp/tovka_cmd_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    st->frame_sl = nullptr;
    testhost_freeset(st);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Runs the line's words through the handler; the reply lines are in out().
  int run(tovka_cmdfunc f, const char* line) {
    testhost_clear();
    std::vector<char> text(line, line + strlen(line) + 1), buf(text.size() + 2);
    char* argv[64];
    char* comment = nullptr;
    int argc = tokenize(text.data(), buf.data(), 64, argv, &comment);
    stuff* cur = st;
    int r = f(&cur, argc, argv);
    current = cur;
    return r;
  }
  const std::vector<std::string>& out() const { return testhost_lines(); }
  std::string last() const { return testhost_last(); }
  std::string first() const { return out().empty() ? "" : out()[0]; }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = path(name);
    FILE* f = fopen(p.c_str(), "w");
    if (f == nullptr) return p;
    fputs(text.c_str(), f);
    fclose(f);
    return p;
  }

  // Reads a data file into the set and shows its first timestep.
  void load(const std::string& text) {
    std::string p = write("data.speck", text);
    dazure_read(&st, p.c_str());
    st->curtime = 0;
    st->sl = dazure_timedazure(st, st->curdata, 0);
    testhost_clear();
  }
  // Ten particles at x = 1..10 with mass = x and temp = 100 x.
  void load_ten() {
    std::string t = "datavar 0 mass\ndatavar 1 temp\n";
    for (int i = 1; i <= 10; i++)
      t += std::to_string(i) + " 0 0 " + std::to_string(i) + " " + std::to_string(100 * i) + "\n";
    load(t);
  }
  // Particles whose bit 32 (the threshold selection) is set.
  int thresh_bits() const {
    int n = 0;
    for (specklist* sl = st->sl; sl != nullptr; sl = sl->next)
      for (int i = 0; sl->sel != nullptr && i < sl->ndazure; i++)
        if (sl->sel[i] & (1u << 31)) n++;
    return n;
  }

  stuff* st = nullptr;
  stuff* current = nullptr;  // the current set a handler handed back
  std::string dir;
};

#endif
