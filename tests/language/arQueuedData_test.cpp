// Queued record batches: header layout, record order, growth past the
// initial storage, and failures that must leave the batch untouched.

#include "arQueuedData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills a batch, swaps it to the front and decodes the raw bytes by hand: an int with the total
// size, an int with the record count, then the packed records end to end, each starting with its
// own size. Queueing touches only the back buffer, so a test swaps before it reads. Integers are
// copied out with memcpy because a char pointer promises no alignment.
int word(const char* p) {
  int v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

TEST(arQueuedData, EmptySwapGivesHeaderOnly) {
  arQueuedData q;
  EXPECT_EQ(q.getBackBufferSize(), 8);
  q.swapBuffers();
  EXPECT_EQ(q.getFrontBufferSize(), 8);
  EXPECT_EQ(word(q.getFrontBufferRaw()), 8);
  EXPECT_EQ(word(q.getFrontBufferRaw() + 4), 0);
  // Two buffers trade places, so the second of these swaps brings the first storage back, and its
  // header must again read 8 bytes and 0 records.
  char* first = q.getFrontBufferRaw();
  q.swapBuffers();
  EXPECT_NE(q.getFrontBufferRaw(), first);
  q.swapBuffers();
  EXPECT_EQ(q.getFrontBufferRaw(), first);
  EXPECT_EQ(word(first), 8);
  EXPECT_EQ(word(first + 4), 0);
}

TEST(arQueuedData, RecordsInQueueOrder) {
  arDataTemplate t("r", 3);
  t.add("s", AR_CHAR);
  arQueuedData q;
  // Character fields of 4, 12 and 20 bytes pack to 24, 32 and 40 bytes.
  const int lengths[] = {4, 12, 20};
  for (int n : lengths) {
    arStructuredData r(&t);
    r.dataInString(0, std::string(n, static_cast<char>('a' + n)));
    ASSERT_TRUE(q.forceQueueData(&r));
  }
  EXPECT_EQ(q.getBackBufferSize(), 104);
  q.swapBuffers();
  const char* batch = q.getFrontBufferRaw();
  ASSERT_EQ(q.getFrontBufferSize(), 104);
  EXPECT_EQ(word(batch), 104);
  EXPECT_EQ(word(batch + 4), 3);
  int at = 8;
  for (int n : lengths) {
    arStructuredData r(&t);
    ASSERT_TRUE(r.unpack(batch + at, 104 - at));
    EXPECT_EQ(r.getDataString(0), std::string(n, static_cast<char>('a' + n)));
    // The offset runs 8, 32, 64, 104, so the sizes stored in the records alone lead exactly to the
    // end of the batch.
    at += word(batch + at);
  }
  EXPECT_EQ(at, 104);
  EXPECT_EQ(q.getBackBufferSize(), 8);
}

TEST(arQueuedData, GrowsPastInitialStorageWithoutLoss) {
  arDataTemplate t("big", 1);
  t.add("v", AR_INT);
  arQueuedData q;
  std::vector<ARint> values(100000);
  int total = 8;
  for (int k = 0; k < 4; ++k) {
    // Adding k makes the values of the four records differ, so a record lost, repeated or
    // overwritten while the storage grows shows up below.
    for (size_t j = 0; j < values.size(); ++j) values[j] = static_cast<ARint>(j * 4 + k);
    arStructuredData r(&t);
    r.dataIn(0, values.data(), AR_INT, static_cast<int>(values.size()));
    total += r.size();
    ASSERT_TRUE(q.forceQueueData(&r));
  }
  ASSERT_GT(total, 1000000);
  q.swapBuffers();
  ASSERT_EQ(q.getFrontBufferSize(), total);
  const char* batch = q.getFrontBufferRaw();
  int at = 8;
  for (int k = 0; k < 4; ++k) {
    arStructuredData r(&t);
    ASSERT_TRUE(r.unpack(batch + at, total - at));
    const ARint* v = static_cast<const ARint*>(r.getConstDataPtr(0, AR_INT));
    EXPECT_EQ(v[0], k);
    EXPECT_EQ(v[99999], 99999 * 4 + k);
    at += r.size();
  }
}

TEST(arQueuedData, UnpackableRecordLeavesBatchUnchanged) {
  arDataTemplate t("huge", 1);
  t.add("d", AR_DOUBLE);
  arStructuredData r(&t);
  double one = 1.0;
  // Borrowed, so nothing is allocated; 600 million doubles cannot be one record.
  ASSERT_TRUE(r.ptrIn(0, &one, 600000000));
  arQueuedData q;
  testing::internal::CaptureStderr();
  // At eight bytes each the doubles need 4.8 billion bytes, more than a 32-bit int size can hold.
  EXPECT_FALSE(q.forceQueueData(&r));
  EXPECT_FALSE(q.forceQueueData(nullptr));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(q.getBackBufferSize(), 8);
  q.swapBuffers();
  EXPECT_EQ(word(q.getFrontBufferRaw() + 4), 0);
}
