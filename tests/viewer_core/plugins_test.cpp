// Plug-in registries (newest first, first nonzero answer wins) and the shared helpers.
#include "plugins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives two callback registries and the notify lists with small recording callbacks, then judges
// them by the traces those leave. Registry calls land in answer, which appends its own name to
// calls; notify callbacks add distinct amounts to notes, so a total shows which of them ran. Both
// variables outlive a single call, so they are reset right before the call being measured.
std::vector<std::string> calls;

// The etc pointer given at registration serves as this callback's name. It claims argv[0] equal to
// that name with 1, refuses "neg-" plus the name with -1, and passes on other words with 0.
int answer(stuff**, int, char** argv, char*, void* etc) {
  const char* who = (const char*)etc;
  calls.push_back(who);
  std::string w = argv[0];
  if (w == who) return 1;
  if (w == std::string("neg-") + who) return -1;
  return 0;
}

}  // namespace

TEST(Plugins, RegistriesAskNewestFirstAndStopAtFirstNonzero) {
  stuff* st = nullptr;
  char word0[] = "nobody";
  char* argv[] = {word0, nullptr};
  calls.clear();
  EXPECT_EQ(tovka_parse_args(&st, 1, argv, nullptr), 0);  // empty registries
  EXPECT_EQ(tovka_read(&st, 1, argv, nullptr), 0);

  // The registries cannot shrink, so a repeated run must not register a second time.
  static const bool registered = [] {
    tovka_add_commands(answer, "first", (void*)"first");
    tovka_add_commands(answer, "second", (void*)"second");
    tovka_add_reader(answer, "r1", (void*)"dup");
    tovka_add_reader(answer, "r2", (void*)"dup");
    return true;
  }();
  ASSERT_TRUE(registered);

  calls.clear();
  EXPECT_EQ(tovka_parse_args(&st, 1, argv, nullptr), 0);
  // No reader name appears, so parsing arguments leaves the reader registry unasked.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));

  char negfirst[] = "neg-second";
  argv[0] = negfirst;
  calls.clear();
  EXPECT_EQ(tovka_parse_args(&st, 1, argv, nullptr), -1);
  EXPECT_EQ(calls, (std::vector<std::string>{"second"}));

  char dup[] = "dup";
  argv[0] = dup;
  calls.clear();
  EXPECT_EQ(tovka_read(&st, 1, argv, nullptr), 1);
  EXPECT_EQ(calls.size(), 1u);  // the later reader takes it; the earlier is never asked
}

TEST(Plugins, HelpersCopySwapAndDrawThirtyBits) {
  EXPECT_EQ(shmstrdup(nullptr), nullptr);
  char* c = shmstrdup("abc");
  EXPECT_STREQ(c, "abc");
  free(c);
  // The literal pins the byte reversal; the round trip below would also pass if both functions
  // returned their argument unchanged.
  EXPECT_EQ(my_htonl(0x11223344u), 0x44332211u);
  EXPECT_EQ(my_ntohl(my_htonl(0xdeadbeefu)), 0xdeadbeefu);

  tovka_srandom(7);
  std::vector<int> first;
  for (int i = 0; i < 1000; i++) {
    int r = tovka_random();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, (1 << 30) - 1);
    first.push_back(r);
  }
  tovka_srandom(7);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(tovka_random(), first[i]);
}

namespace {

int notes = 0;
// arg is turned into a number, not dereferenced, so (void*)10 adds 10.
void note(Notify*, void*, void* arg) {
  notes += (int)(long)arg;
}
void renote(Notify* list, void*, void*) {
  notes += 100;
  notify_all(list);  // nested notification does nothing
}
void selfremove(Notify* list, void* source, void* arg) {
  notes += 1000;
  notify_remove(list, selfremove, source, arg);
}

}  // namespace

TEST(Plugins, NotifyListsAddRemoveAndDoNotRecurse) {
  Notify* list = nullptr;
  // Without a place for the list, or without a function, adding does nothing and creates no list
  // head.
  notify_add(nullptr, note, nullptr, nullptr);
  notify_add(&list, nullptr, nullptr, nullptr);
  EXPECT_EQ(list, nullptr);
  int src = 0;
  notify_add(&list, note, &src, (void*)1);
  notify_add(&list, note, &src, (void*)1);
  notify_add(&list, note, &src, (void*)10);
  notify_add(&list, renote, &src, nullptr);
  notify_add(&list, selfremove, &src, nullptr);
  notes = 0;
  notify_all(list);
  // 1 + 1 + 10 + 100 + 1000: the duplicate entry counts twice.
  EXPECT_EQ(notes, 1112);
  notes = 0;
  notify_all(list);
  EXPECT_EQ(notes, 112);  // selfremove took itself out
  // Removal takes out both matching entries and returns how many; the entry with argument 10 stays
  // because arg is part of the match.
  EXPECT_EQ(notify_remove(list, note, &src, (void*)1), 2);
  EXPECT_EQ(notify_remove(list, note, &src, (void*)1), 0);
  EXPECT_EQ(notify_remove(nullptr, note, &src, (void*)1), 0);
  EXPECT_EQ(notify_remove(list, note, &src, (void*)10), 1);
  EXPECT_EQ(notify_remove(list, renote, &src, nullptr), 1);
  free(list);
}

namespace {

int removerarg = 0;
void removelater(Notify* list, void* source, void*) {
  notes += 7;
  notify_remove(list, note, source, &removerarg);  // the node after this one
}

}  // namespace

TEST(Plugins, NotifyCallbackMayRemoveTheNextNode) {
  Notify* list = nullptr;
  int src = 0;
  // note must be added first, so that it sits behind removelater in the walk.
  notify_add(&list, note, &src, &removerarg);
  notify_add(&list, removelater, &src, nullptr);
  notes = 0;
  notify_all(list);  // removelater runs first and takes out the node the walk goes to next
  EXPECT_EQ(notes, 7);
  notes = 0;
  notify_all(list);
  EXPECT_EQ(notes, 7);
  EXPECT_EQ(notify_remove(list, note, &src, &removerarg), 0);
  EXPECT_EQ(notify_remove(list, removelater, &src, nullptr), 1);
  // The head outlives its last entry, so it can still be read here and needs its own free.
  EXPECT_EQ(list->first, nullptr);
  free(list);
}
