// What the shell tests share: every message captured (and kept off the terminal), and the
// scene, the shell's settings and the camera back at their start values around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arNavigationUtilities.h"
#include "rk_shell.h"
#include "tovka_scene.h"

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rk_msg_observe(&ShellTest::observe, this);
    rk_msg_echo(false);
    rk_shell_clock();
    rk_register();
    rk_shell_reset();
    tovka_scene_release();
    tovka_object("g1", &rk().st, 1);
    lines.clear();
  }
  void TearDown() override {
    rk_msg_observe(nullptr, nullptr);
    rk_msg_echo(true);
    rk_setlink(nullptr);
    tovka_scene_release();
    rk_shell_reset();
    tovkaLog = 0;
  }

  // Runs one typed command line on the current set; what the interpreter returned.
  int run(const char* line) { return rk_run_line(line); }
  std::string last() const { return lines.empty() ? std::string() : lines.back(); }
  bool saw(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string all() const {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
  }

  std::vector<std::string> lines;
  std::vector<int> levels;

 private:
  static void observe(const char* text, int level, void* etc) {
    ShellTest* t = static_cast<ShellTest*>(etc);
    t->lines.push_back(text);
    t->levels.push_back(level);
  }
};
