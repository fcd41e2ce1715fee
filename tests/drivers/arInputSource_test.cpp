// Input sources: staging and sends as a sink receives them, declared counts, range reports.
#include "arInputSource.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"
#include "drivers_test_support.h"
#include "input_pipeline_support.h"

namespace {

// Drives an input source against a recording sink and checks what arrives there. Queued values are
// staged and leave together as one record at sendQueue, while the send calls deliver a record at
// once and leave the staging alone. Both reach the sink under the channel number given to
// _setInputSink. The declared counts bound the indices that the single-event calls accept, so they
// are set before events are queued. Source makes two inherited members public so that the tests
// can call them directly.
class Source : public arGenericDriver {
 public:
  using arInputSource::_reconfig;
  using arInputSource::_setDeviceElements;
};

struct Wired {
  Source source;
  RecordingSink sink;
  // With the default counts the valid indices are 0 to 3 for buttons, 0 and 1 for axes, and 0 for
  // matrices.
  explicit Wired(unsigned b = 4, unsigned a = 2, unsigned m = 1) {
    source.setSignature(b, a, m);
    source._setInputSink(3, &sink);
  }
};

TEST(InputSource, QueuedSendCarriesEverythingInOrder) {
  Wired w;
  w.source.queueButton(0, 1);
  w.source.queueAxis(1, 0.5f);
  w.source.queueButton(0, 0);
  w.source.sendQueue();
  // The first call emptied the staging, so this one must not add a second, empty record.
  w.source.sendQueue();
  ASSERT_EQ(w.sink.records.size(), 1u);
  const Received& r = w.sink.records[0];
  EXPECT_EQ(r.channel, 3);
  // Types are 0 for a button, 1 for an axis and 2 for a matrix. Types and indices hold one entry
  // per event in queue order, but values are split by kind, so the button values 1 and 0 are
  // neighbours although an axis event came between them.
  EXPECT_EQ(r.types, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(r.indices, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(r.buttons, (std::vector<int>{1, 0}));
  EXPECT_EQ(r.axes, (std::vector<float>{0.5f}));
  EXPECT_TRUE(r.matrices.empty());
  EXPECT_EQ(r.signature, (std::vector<int>{4, 2, 1}));
}

TEST(InputSource, ImmediateSends) {
  Wired w;
  arMatrix4 m;
  m[12] = 3;
  w.source.queueButton(1, 1);  // staged, and left alone by the immediate sends
  w.source.sendButton(3, 7);
  w.source.sendAxis(1, 0.25f);
  w.source.sendMatrix(0, m);
  ASSERT_EQ(w.sink.records.size(), 3u);
  const struct {
    std::vector<int> types, buttons;
    // These count floats, not events: one matrix fills 16 of them.
    size_t axes, matrices;
  } expected[] = {{{0}, {7}, 0, 0}, {{1}, {}, 1, 0}, {{2}, {}, 0, 16}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(w.sink.records[k].types, expected[k].types);
    EXPECT_EQ(w.sink.records[k].buttons, expected[k].buttons);
    EXPECT_EQ(w.sink.records[k].axes.size(), expected[k].axes);
    EXPECT_EQ(w.sink.records[k].matrices.size(), expected[k].matrices);
  }
  EXPECT_EQ(w.sink.records[2].matrices[12], 3.0f);
  // Only now does the button staged at the start leave, as the fourth record.
  w.source.sendQueue();
  ASSERT_EQ(w.sink.records.size(), 4u);
  EXPECT_EQ(w.sink.records[3].indices, (std::vector<int>{1}));
}

TEST(InputSource, OutOfRangeIndicesAreReportedOncePerKindAndIndex) {
  LogCapture log;
  Wired w;
  w.source.queueButton(4, 1);
  w.source.queueButton(4, 1);
  w.source.sendButton(4, 0);
  w.source.queueAxis(2, 1.0f);
  w.source.queueMatrix(-1, arMatrix4());
  w.source.sendMatrix(300, arMatrix4());
  w.source.sendQueue();
  EXPECT_TRUE(w.sink.records.empty());
  // Six refused calls leave three lines. The second queueButton(4) and sendButton(4) share the
  // button report already made, and sendMatrix(300) adds nothing after the matrix report for -1.
  EXPECT_EQ(logBodies(log.text()),
            "arInputSource ignoring out-of-range queueButton(4).\n"
            "arInputSource ignoring out-of-range queueAxis(2).\n"
            "arInputSource ignoring out-of-range queueMatrix(-1).\n");
}

TEST(InputSource, DeclaredCountsAreCut) {
  LogCapture log;
  Source s;
  s._setDeviceElements(-1, 300, 3);
  EXPECT_EQ(s.getNumberButtons(), 0);
  EXPECT_EQ(s.getNumberAxes(), 254);
  EXPECT_EQ(s.getNumberMatrices(), 3);
  EXPECT_EQ(logBodies(log.text()),
            "arInputSource zeroing negative number of buttons.\n"
            "arInputSource truncating excessive number of axes to 254.\n");
  // As a 32-bit int 4000000000 is -294967296, and the result is 0 as for a negative count, not the
  // cap of 254.
  s.setSignature(4000000000u, 1, 1);
  EXPECT_EQ(s.getNumberButtons(), 0);
}

TEST(InputSource, WiringRefusals) {
  LogCapture log;
  RecordingSink sink;
  Source s;
  s._setInputSink(2, &sink);
  // One call yields both reports, so sink and channel are checked separately. Neither refusal
  // disturbs the earlier wiring, which _reconfig then uses.
  s._setInputSink(-4, nullptr);
  EXPECT_EQ(s.getChannel(), 2);
  EXPECT_EQ(logBodies(log.text()),
            "arInputSource ignoring NULL input sink.\n"
            "arInputSource ignoring negative input channel id.\n");
  EXPECT_TRUE(s._reconfig());
  EXPECT_EQ(sink.reconfigured, (std::vector<int>{2}));
}

TEST(InputSource, WithoutSinkTheStagingIsEmptied) {
  LogCapture log;
  Source s;
  s.setSignature(2, 0, 0);
  s.queueButton(0, 1);
  // Without a sink the staged button is dropped, not kept, so the sendQueue after the wiring below
  // has nothing to deliver.
  s.sendQueue();
  EXPECT_FALSE(s._reconfig());
  EXPECT_EQ(logBodies(log.text()),
            "arInputSource: undefined input sink.\narInputSource: undefined input sink.\n");
  RecordingSink sink;
  s._setInputSink(0, &sink);
  s.sendQueue();
  EXPECT_TRUE(sink.records.empty());
}

TEST(InputSource, BatchSend) {
  Wired w;
  const int v[2] = {5, 6};
  const arMatrix4 m[1];
  // A null index array numbers the values from 0, so the two buttons get indices 0 and 1.
  w.source.sendButtonsAxesMatrices(2, nullptr, v, 0, nullptr, nullptr, 1, nullptr, m);
  ASSERT_EQ(w.sink.records.size(), 1u);
  EXPECT_EQ(w.sink.records[0].types, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(w.sink.records[0].indices, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(w.sink.records[0].buttons, (std::vector<int>{5, 6}));
  EXPECT_EQ(w.sink.records[0].matrices.size(), 16u);

  // A given index list is passed on as it stands: 9 arrives although four buttons are declared.
  const int idx[1] = {9};
  w.source.sendButtonsAxesMatrices(1, idx, v, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(w.sink.records[1].indices, (std::vector<int>{9}));

  LogCapture log;
  // A negative count refuses the whole call, so the sink still holds two records.
  w.source.sendButtonsAxesMatrices(-1, nullptr, v, 0, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(logBodies(log.text()), "arInputSource: numThings miscounted.\n");
  EXPECT_EQ(w.sink.records.size(), 2u);
}

TEST(InputSource, AFullStagingIsSentFirst) {
  // The staging holds 256 events of each kind. 768 alternating events are 256 of each and fit one
  // record; the next one is the 257th button and pushes those out first. With buttons alone that
  // already happens at event 257.
  struct Case {
    int events;  // queued events, alternating kinds as below
    bool buttonsOnly;
    std::vector<size_t> sizes;  // events per received record
  } cases[] = {
      {768, false, {768}},
      {769, false, {768, 1}},
      {257, true, {256, 1}},
  };
  for (const Case& c : cases) {
    Wired w(254, 254, 254);
    for (int k = 0; k < c.events; ++k) {
      if (c.buttonsOnly || k % 3 == 0)
        w.source.queueButton(k % 200, k);
      else if (k % 3 == 1)
        w.source.queueAxis(k % 200, float(k));
      else
        w.source.queueMatrix(k % 200, arMatrix4());
    }
    w.source.sendQueue();
    ASSERT_EQ(w.sink.records.size(), c.sizes.size());
    int next = 0;
    for (size_t r = 0; r < c.sizes.size(); ++r) {
      EXPECT_EQ(w.sink.records[r].types.size(), c.sizes[r]);
      if (c.buttonsOnly) {
        // The counter runs on across records, so a value lost, repeated or reordered at the split
        // would show.
        for (int b : w.sink.records[r].buttons) EXPECT_EQ(b, next++);
      }
    }
  }
}

class FailingStop : public arInputSource {
 public:
  bool stop() override { return false; }
  bool start() override {
    started = true;
    return true;
  }
  bool started = false;
};

TEST(InputSource, RestartNeedsASuccessfulStop) {
  FailingStop s;
  // restart() stops first and gives up if that fails, so start() is not reached.
  EXPECT_FALSE(s.restart());
  EXPECT_FALSE(s.started);
  RecordingSink sink;
  EXPECT_TRUE(sink.restart());
  EXPECT_EQ(sink.starts, 1);
}

}  // namespace
