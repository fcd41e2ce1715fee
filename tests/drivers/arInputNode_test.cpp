// The input node: merging sources into one index space, the filter chain with its states,
// buffered processing on the calling thread, filter IDs and the lifecycle.
#include "arInputNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../language/log_capture.h"
#include "arInputRecord.h"
#include "drivers_test_support.h"
#include "input_pipeline_support.h"

namespace {

// A driver whose signature is given as numbers of buttons, axes and matrices. The using
// declarations make two members of the base class public, so a test can trigger a reconfiguration
// itself.
class TestSource : public arGenericDriver {
 public:
  TestSource(unsigned b, unsigned a, unsigned m) { setSignature(b, a, m); }
  using arInputSource::_reconfig;
  using arInputSource::_setDeviceElements;
};

class PassFilter : public arIOFilter {
 public:
  // The text of each event in the order of arrival. There is no lock, so tests read it only when
  // no other thread can be running the filter.
  std::vector<std::string> seen;

 protected:
  bool _processEvent(arInputEvent& e) override {
    std::ostringstream os;
    os << e;
    seen.push_back(os.str());
    return true;
  }
};

// Doubles every axis value and adds one to every button value it passes.
class ScaleFilter : public arIOFilter {
 protected:
  // Events of other types, such as matrices, pass through unchanged.
  bool _processEvent(arInputEvent& e) override {
    if (e.getType() == AR_EVENT_AXIS) e.setAxis(2 * e.getAxis());
    if (e.getType() == AR_EVENT_BUTTON) e.setButton(unsigned(e.getButton() + 1));
    return true;
  }
};

// Each source's indices are shifted by the sizes of the sources before it. The first has 2
// buttons, 1 axis and 1 matrix, so button 2, axis 1 and matrix 0 of the second become 4, 2 and 1.
// The sink sees the joint signature 5, 3, 2 whichever source sent the record.
TEST(InputNode, MergesSourcesOnTheirOwnThreads) {
  TestSource first(2, 1, 1), second(3, 2, 1);
  RecordingSink sink;
  arInputNode node(false);
  node.addInputSource(&first, false);
  node.addInputSource(&second, false);
  node.addInputSink(&sink, false);
  ASSERT_TRUE(node.init(noClient()));
  ASSERT_TRUE(node.start());
  EXPECT_EQ(sink.starts, 1);

  const int rounds = 200;
  std::thread a([&] {
    for (int k = 0; k < rounds; ++k) {
      first.queueButton(1, 1);
      first.queueAxis(0, 0.5f);
      first.sendQueue();
    }
  });
  std::thread b([&] {
    for (int k = 0; k < rounds; ++k) {
      second.queueButton(2, 1);
      second.queueAxis(1, 0.25f);
      second.queueMatrix(0, arMatrix4());
      second.sendQueue();
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(node.getNumberButtons(), 5);
  EXPECT_EQ(node.getButton(1), 1);
  EXPECT_EQ(node.getButton(4), 1);
  EXPECT_EQ(node.getAxis(2), 0.25f);
  const std::vector<Received> got = sink.taken();
  // One sendQueue gives one record at the sink, so 200 rounds from two threads make 400. Their
  // order is left open, and the loop tells the sources apart by channel.
  ASSERT_EQ(got.size(), size_t(2 * rounds));
  for (const Received& r : got) {
    EXPECT_EQ(r.signature, (std::vector<int>{5, 3, 2}));
    if (r.channel == 1) {
      EXPECT_EQ(r.indices, (std::vector<int>{4, 2, 1}));
    } else {
      EXPECT_EQ(r.indices, (std::vector<int>{1, 0}));
    }
  }
}

// A filter sees what the one before it passed on: the first records button 1 and axis 0.5, the
// scaling filter changes them to 2 and 1, and the last records those. The node's state and the
// sink hold the values from the end of the chain.
TEST(InputNode, FilterChainWithStatesOfItsOwn) {
  TestSource source(2, 2, 0);
  RecordingSink sink;
  arInputNode node;
  PassFilter before, after;
  ScaleFilter scale;
  node.addInputSource(&source, false);
  node.addInputSink(&sink, false);
  ASSERT_TRUE(node.init(noClient()));
  EXPECT_EQ(node.addFilter(&before, false), 1);
  EXPECT_EQ(node.addFilter(&scale, false), 2);
  EXPECT_EQ(node.addFilter(&after, false), 3);
  source.queueButton(0, 1);
  source.queueAxis(1, 0.5f);
  source.sendQueue();
  EXPECT_EQ(before.seen, (std::vector<std::string>{"BUTTON[0]: 1", "  AXIS[1]: 0.5"}));
  EXPECT_EQ(after.seen, (std::vector<std::string>{"BUTTON[0]: 2", "  AXIS[1]: 1"}));
  EXPECT_EQ(node.getButton(0), 2);
  EXPECT_EQ(node.getAxis(1), 1.0f);
  // Both queued events travel in one record, and it reaches the sink after filtering.
  ASSERT_EQ(sink.records.size(), 1u);
  EXPECT_EQ(sink.records[0].buttons, (std::vector<int>{2}));
  EXPECT_EQ(sink.records[0].axes, (std::vector<float>{1.0f}));
}

TEST(InputNode, BufferedModeAppliesOnlyWhenProcessed) {
  LogCapture log;
  TestSource source(2, 0, 0);
  RecordingSink sink;
  arInputNode node(true);
  node.addInputSink(&sink, false);
  // The buffered node refuses a sink before it looks at the pointer, so a null one gives the same
  // line as a real one.
  node.addInputSink(nullptr, false);
  EXPECT_EQ(logBodies(log.text()),
            "arInputNodearInputNode event buffer ignoring attempted "
            "sink.\narInputNodearInputNode event buffer ignoring "
            "attempted sink.\n");
  PassFilter pass;
  node.addInputSource(&source, false);
  ASSERT_TRUE(node.init(noClient()));
  node.addFilter(&pass, false);
  std::thread t([&] {
    source.queueButton(1, 1);
    source.sendQueue();
  });
  t.join();
  // The sending thread has been joined, so the record has arrived; it is only waiting in the
  // buffer. Neither the state nor the filter has seen it yet.
  EXPECT_EQ(node.getButton(1), 0);
  EXPECT_TRUE(pass.seen.empty());
  node.processBufferedEvents();
  EXPECT_EQ(node.getButton(1), 1);
  EXPECT_EQ(pass.seen.size(), 1u);
  // The first call emptied the buffer, so a second one must not run the filter on the same event
  // again.
  node.processBufferedEvents();
  EXPECT_EQ(pass.seen.size(), 1u);
}

// Sources deliver on their own threads while the frame thread drains the buffer, as on a master.
TEST(InputNode, BufferedDeliveryWhileTheFrameThreadProcesses) {
  TestSource first(4, 1, 0), second(2, 0, 1);
  arInputNode node(true);
  PassFilter pass;
  node.addInputSource(&first, false);
  node.addInputSource(&second, false);
  ASSERT_TRUE(node.init(noClient()));
  node.addFilter(&pass, false);
  // Atomic because the main thread sets it while the frame thread is reading it.
  std::atomic<bool> done{false};
  const int rounds = 300;
  std::thread a([&] {
    for (int k = 0; k < rounds; ++k) {
      first.queueButton(k % 4, 1);
      first.queueAxis(0, float(k));
      first.sendQueue();
    }
  });
  std::thread b([&] {
    for (int k = 0; k < rounds; ++k) second.sendMatrix(0, ar_translationMatrix(0, 0, float(k)));
  });
  std::thread frames([&] {
    while (!done) {
      node._inputState.updateLastButtons();
      node.processBufferedEvents();
      (void)node.getAxis(0);
    }
  });
  a.join();
  b.join();
  // Set only after both senders have been joined. Records that arrive after the frame thread's
  // last pass are picked up by the extra call below, now on the main thread.
  done = true;
  frames.join();
  node.processBufferedEvents();
  // Each round brings two events from the first source and one from the second, so 300 rounds give
  // 900 with none lost or repeated. The order within a source is kept too, so the last axis value
  // and the last translation are both 299.
  EXPECT_EQ(pass.seen.size(), size_t(3 * rounds));
  EXPECT_EQ(node.getAxis(0), float(rounds - 1));
  // Element 14 holds the z part of the translation, the only part that the sender varies.
  EXPECT_EQ(node.getMatrix(0)[14], float(rounds - 1));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(node.getButton(i), 1);
}

TEST(InputNode, FilterIDsAndStates) {
  LogCapture log;
  arInputNode node;
  PassFilter f[5];
  EXPECT_EQ(node.addFilter(nullptr, false), -1);
  EXPECT_TRUE(log.has("arInputNode ignoring NULL filter.\n"));
  // IDs count up from 1, so -1 for a null filter cannot be taken for a real one.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(node.addFilter(&f[k], false), k + 1);
  EXPECT_TRUE(node.removeFilter(2));
  EXPECT_FALSE(node.removeFilter(2));
  EXPECT_TRUE(log.has(" arInputNode: no filter with ID 2 to remove.\n"));
  // The new filter gets the ID freed by the removal, although 3 is still in use. An ID kept after
  // its filter was removed may therefore come to mean another filter.
  EXPECT_EQ(node.addFilter(&f[3], false), 2);
  EXPECT_EQ(f[3].getID(), 2);
  EXPECT_FALSE(node.replaceFilter(9, &f[4], false));
  EXPECT_TRUE(log.has("arInputNode: no filter with ID 9 to replace.\n"));
  // The replacement takes over the ID of the filter it replaces, so callers can go on using it.
  EXPECT_TRUE(node.replaceFilter(1, &f[4], false));
  EXPECT_EQ(f[4].getID(), 1);
}

// What a filter's state holds when it joins: the last filter's state, or nothing when replaced.
class StateProbe : public arIOFilter {
 public:
  // Starts at -1 to mark that no event has come. The first event stores what the filter's own
  // state holds for button 0, and later events leave it alone.
  int firstButton = -1;

 protected:
  bool _processEvent(arInputEvent&) override {
    if (firstButton < 0) firstButton = getButton(0);
    return true;
  }
};

TEST(InputNode, NewFiltersStartFromTheLastStateReplacedOnesFromNothing) {
  TestSource source(2, 0, 0);
  arInputNode node;
  node.addInputSource(&source, false);
  ASSERT_TRUE(node.init(noClient()));
  PassFilter pass;
  node.addFilter(&pass, false);
  // Sets button 0 before either probe joins, so a probe can know of it only through the state it
  // was given at the start.
  source.sendButton(0, 1);
  StateProbe added, replacing;
  node.addFilter(&added, false);
  const int id = node.addFilter(&pass, false);
  node.replaceFilter(id, &replacing, false);
  // The event is for button 1, so it wakes the probes without touching button 0. The added one
  // reads 1, taken over from the last filter; the replacing one reads 0, even though the filter
  // before it in the chain holds 1.
  source.sendButton(1, 1);
  EXPECT_EQ(added.firstButton, 1);
  EXPECT_EQ(replacing.firstButton, 0);
}

TEST(InputNode, ReconfigureAndRefusals) {
  LogCapture log(AR_LOG_REMARK);
  TestSource s0(1, 0, 0), s1(2, 0, 0), s2(1, 0, 0);
  arInputNode node;
  for (TestSource* s : {&s0, &s1, &s2}) node.addInputSource(s, false);
  node.addInputSource(nullptr, false);
  EXPECT_TRUE(log.has("arInputNodearInputNode ignoring NULL source.\n"));
  // A node cannot be started before init has succeeded.
  EXPECT_FALSE(node.start());
  ASSERT_TRUE(node.init(noClient()));
  // With three sources the valid channels are 0 to 2, so 3 is the first one out of range.
  EXPECT_FALSE(node.sourceReconfig(3));
  EXPECT_FALSE(node.sourceReconfig(-1));
  EXPECT_TRUE(log.has("Ambrel Client arInputNode ignoring out-of-range channel 3.\n"));
  EXPECT_TRUE(log.has("Ambrel Client arInputNode ignoring out-of-range channel -1.\n"));
  s1.setSignature(4, 1, 0);
  // The second source grows from 2 buttons to 4, for a total of 1 + 4 + 1 = 6. The third source's
  // first button thereby moves from index 3 to 5, which the event below confirms.
  EXPECT_TRUE(s1._reconfig());
  EXPECT_EQ(node.getNumberButtons(), 6);
  EXPECT_EQ(node.getNumberAxes(), 1);
  s2.sendButton(0, 1);
  EXPECT_EQ(node.getButton(5), 1);

  arInputLanguage lang;
  arStructuredData r(lang.find("input"));
  node.receiveData(-1, &r);
  EXPECT_TRUE(log.has("Ambrel Client: negative channel number.\n"));
}

TEST(InputNode, ShiftedIndicesBeyondTheBoundAreRefused) {
  LogCapture log;
  TestSource s0(254, 0, 0), s1(254, 0, 0);
  arInputNode node;
  node.addInputSource(&s0, false);
  node.addInputSource(&s1, false);
  ASSERT_TRUE(node.init(noClient()));
  // The index is within the bound for the source itself. Only the shift by the first source's 254
  // buttons takes it to 65435 + 254 = 65689, so the check must come after the shift. The refused
  // record leaves the size at 254 + 254 = 508.
  const int index = 65535 - 100;
  const int one = 1;
  s1.sendButtonsAxesMatrices(1, &index, &one, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_TRUE(log.has("arInputNode ignoring record with event index 65689 above 65535"));
  EXPECT_EQ(node.getNumberButtons(), 508);
}

TEST(InputNode, LifecycleResults) {
  class FailingInit : public arInputSource {
   public:
    bool init(arKVHClient&) override { return false; }
  };
  LogCapture log;
  FailingInit bad;
  TestSource good(1, 0, 0);
  arInputNode node;
  node.addInputSource(&bad, false);
  node.addInputSource(&good, false);
  // One failing source makes init fail as a whole. After that start, stop and restart return
  // false, and the good source's button is not counted.
  EXPECT_FALSE(node.init(noClient()));
  EXPECT_TRUE(log.has("Ambrel Client failed to init input source.\n"));
  EXPECT_FALSE(node.start());
  EXPECT_FALSE(node.stop());
  EXPECT_FALSE(node.restart());
  EXPECT_EQ(node.getNumberButtons(), 0);
}

// Each of these counts its own destruction, so a test sees what the node deletes.
template <class Base>
class Counted : public Base {
 public:
  // The counter is borrowed and must outlive the object, since the destructor writes to it.
  explicit Counted(int* deleted) : _deleted(deleted) {}
  ~Counted() override { ++*_deleted; }

 private:
  int* _deleted;
};

TEST(InputNode, DeletesExactlyWhatItWasHandedAsOwned) {
  // Declared before the kept objects, which are destroyed at the end of the test and still add to
  // it then.
  int deleted = 0;
  auto* ownedSource = new Counted<arGenericDriver>(&deleted);
  auto* ownedFilter = new Counted<arIOFilter>(&deleted);
  auto* ownedSink = new Counted<arInputSink>(&deleted);
  auto* replacedOwned = new Counted<arIOFilter>(&deleted);
  auto* removedOwned = new Counted<arIOFilter>(&deleted);
  Counted<arGenericDriver> keptSource(&deleted);
  Counted<arIOFilter> keptFilter(&deleted);
  Counted<arInputSink> keptSink(&deleted);
  {
    arInputNode node;
    node.addInputSource(ownedSource, true);
    node.addInputSource(&keptSource, false);
    node.addFilter(&keptFilter, false);
    const int replaced = node.addFilter(replacedOwned, true);
    const int removed = node.addFilter(removedOwned, true);
    // Replacing or removing a filter gives it back to the caller, even if it was added as owned.
    // The node deletes only what it still holds when it is destroyed.
    ASSERT_TRUE(node.replaceFilter(replaced, ownedFilter, true));
    ASSERT_TRUE(node.removeFilter(removed));
    node.addInputSink(ownedSink, true);
    node.addInputSink(&keptSink, false);
  }
  EXPECT_EQ(deleted, 3) << "the owned source, filter and sink, not the filters taken out";
  // These two are the test's to delete, which takes the count from 3 to 5. The three kept objects
  // are still alive at that check and do not appear in it.
  delete replacedOwned;
  delete removedOwned;
  EXPECT_EQ(deleted, 5);
}

}  // namespace
