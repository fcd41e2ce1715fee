// The dataset/timestep store: growth, lookups, batches, counting, clearing and recycling.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "tovka_testhost.h"
#include "tovkabrains.h"

namespace {

// Exercises the store that keeps chains of batches in a table of datasets and times. Inserting
// grows the table and puts a batch at the head of its cell; clearing moves a chain that is on
// screen to a scrap list, from which old batches are released later. Which cell counts as current
// depends on curtime, datatime and sl, so tests set these before the call under test. Each test
// gets a fresh set and frees it at the end, with the batches still in it.
struct Store : ::testing::Test {
  stuff* st = nullptr;
  void SetUp() override { st = dazure_init(0, nullptr); }
  void TearDown() override { testhost_freeset(st); }

  // The set owns the batch once it is inserted; the returned pointer is for comparing and for
  // changing its fields.
  specklist* batch(int dataset, int time, int n = 1) {
    specklist* sl = dazure_newbatch(n, SPECKLEN(27));
    dazure_insertdazure(st, dataset, time, sl);
    return sl;
  }

  // Rules that hold after every change: the arrays exist for the datasets below ndata and for none
  // above it, and cells between ntimes and timeroom are null, so ntimes can rise over them without
  // showing stale pointers.
  void check_invariants() {
    ASSERT_LE(st->ndata, MAXDSETS);
    ASSERT_LE(st->ntimes, st->timeroom);
    for (int d = 0; d < st->ndata; d++) {
      ASSERT_NE(st->anima[d], nullptr);
      ASSERT_NE(st->annot[d], nullptr);
      ASSERT_NE(st->datafile[d], nullptr);
      ASSERT_NE(st->fname[d], nullptr);
      ASSERT_NE(st->meshes[d], nullptr);
      for (int t = st->ntimes; t < st->timeroom; t++) ASSERT_EQ(st->anima[d][t], nullptr);
    }
    for (int d = st->ndata; d < MAXDSETS; d++) ASSERT_EQ(st->anima[d], nullptr);
  }
};

}  // namespace

TEST_F(Store, GrowsGeometricallyAndKeepsCells) {
  dazure_ensuretime(st, 0, 0);
  EXPECT_EQ(st->timeroom, 15);
  EXPECT_EQ(st->ntimes, 1);
  EXPECT_EQ(st->ndata, 1);

  std::vector<specklist*> cells;
  for (int t = 0; t < 6; t++) cells.push_back(batch(0, t));
  // Asking for dataset 2 also creates dataset 1, which nobody asked for, and leaves the times
  // alone.
  dazure_ensuretime(st, 2, 0);
  EXPECT_EQ(st->ndata, 3);
  EXPECT_EQ(st->ntimes, 6);
  EXPECT_EQ(st->timeroom, 15);
  EXPECT_NE(st->anima[1], nullptr);

  dazure_ensuretime(st, 0, 20);
  // Both sizes fit twice the time plus 15: time 0 gave 15, and time 20 gives 55.
  EXPECT_EQ(st->timeroom, 55);
  EXPECT_EQ(st->ntimes, 21);
  // The same pointers must come back after the growth from 15 to 55 cells.
  for (int t = 0; t < 6; t++) EXPECT_EQ(dazure_timedazure(st, 0, t), cells[t]) << t;
  check_invariants();

  // Time 21 lies within the room of 55 but past the last used time, 20, so the lookup gives null,
  // as it does for an unknown dataset or a negative index.
  EXPECT_EQ(dazure_timedazure(st, 0, 21), nullptr);
  EXPECT_EQ(dazure_timedazure(st, 3, 0), nullptr);
  EXPECT_EQ(dazure_timedazure(st, -1, 0), nullptr);
  EXPECT_EQ(dazure_timedazure(st, 0, -1), nullptr);
}

TEST_F(Store, RandomInsertsKeepTheInvariants) {
  // A fixed seed repeats the same steps on each run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::vector<std::vector<specklist*>> want(MAXDSETS);
  for (int step = 0; step < 400; step++) {
    int d = (int)(rng() % MAXDSETS);
    int t = (int)(rng() % 90);
    if (rng() % 2) {
      dazure_ensuretime(st, d, t);
    } else {
      specklist* sl = batch(d, t);
      if ((int)want[d].size() <= t) want[d].resize(t + 1);
      // Only the latest batch is remembered, because a new one becomes the head of its cell.
      want[d][t] = sl;
    }
    check_invariants();
  }
  for (int d = 0; d < MAXDSETS; d++)
    for (int t = 0; t < (int)want[d].size(); t++)
      if (want[d][t] != nullptr) {
        EXPECT_EQ(dazure_timedazure(st, d, t), want[d][t]);
      }
}

TEST_F(Store, InsertPutsNewestFirstAndIgnoresNegatives) {
  specklist* a = batch(0, 2);
  specklist* b = batch(0, 2);
  EXPECT_EQ(dazure_timedazure(st, 0, 2), b);
  EXPECT_EQ(b->next, a);
  specklist* stray = dazure_newbatch(1, SPECKLEN(27));
  dazure_insertdazure(st, -1, 0, stray);
  dazure_insertdazure(st, 0, -1, stray);
  EXPECT_EQ(st->ntimes, 3);
  // Neither insert took the batch, so it still belongs to the test and has to be freed here.
  dazure_freebatch(stray);
}

TEST_F(Store, AddchunkCopiesRecordsAndStrideKeepsPrefix) {
  speck src[3];
  // Zeroing the whole array gives every byte a known value for the memcmp further down.
  memset(src, 0, sizeof src);
  for (int i = 0; i < 3; i++) {
    src[i].p.x[0] = (float)i;
    src[i].val[0] = 10.0f + i;
    src[i].val[1] = 99;
  }
  int shortlen = SMALLSPECKLEN(1);
  st->curtime = 0;
  // Records are read at the full stride but stored at the shorter one, which keeps the position
  // and the first value; the 99 in val[1] is left behind.
  specklist* cur = addchunk(st, 3, sizeof(speck), 2.0f, src, nullptr, shortlen);
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(cur->bytesperspeck, shortlen);
  EXPECT_EQ(cur->ndazure, 3);
  EXPECT_EQ(cur->nsel, 3);
  EXPECT_EQ(cur->scaledby, 2.0f);
  EXPECT_EQ(cur->dazureeq, 1);
  EXPECT_EQ(cur->colorseq, -1);
  EXPECT_EQ(cur->sizeseq, -1);
  for (int i = 0; i < 3; i++) {
    // The stored records are shorter than a speck, so plain indexing would land in the wrong
    // place; NthS steps by the batch's own size.
    speck* sp = NthS(cur->dazure, i, cur->bytesperspeck);
    EXPECT_EQ(sp->p.x[0], (float)i);
    EXPECT_EQ(sp->val[0], 10.0f + i);
    EXPECT_EQ(cur->sel[i], 0u);
  }

  specklist* full = addchunk(st, 3, sizeof(speck), 1.0f, src, "label", sizeof(speck));
  EXPECT_EQ(full->dazureeq, 2);
  EXPECT_STREQ(full->text, "label");
  EXPECT_EQ(full->next, cur);
  EXPECT_EQ(memcmp(full->dazure, src, sizeof src), 0);

  // Data goes to (curdata, datatime); the current chain is (curdata, curtime).
  st->datatime = 4;
  // The new batch goes to time 4, but the call returns the chain at curtime 0, whose head is still
  // full.
  specklist* still = addchunk(st, 1, sizeof(speck), 1.0f, src, nullptr, sizeof(speck));
  EXPECT_EQ(still, full);
  EXPECT_NE(dazure_timedazure(st, 0, 4), nullptr);

  testhost_clear();
  EXPECT_EQ(addchunk(st, 2, 8, 1.0f, src, nullptr, shortlen),
            full);  // stride shorter than a record
  EXPECT_TRUE(testhost_saw("addchunk: bad batch"));
}

TEST_F(Store, CountSkipsLabelsAndScalesBySubsampling) {
  specklist* data = batch(0, 0, 100);
  data->subsampled = 4;
  specklist* label = batch(0, 0, 1);
  label->text = strdup("hello");
  EXPECT_EQ(dazure_count(dazure_timedazure(st, 0, 0)), 400);
  data->subsampled = 0;
  // A factor of 0 counts like 1, so the 100 records are not multiplied away. The walk starts at
  // the label, which adds nothing, and goes on to the data behind it.
  EXPECT_EQ(dazure_count(label), 100);
  EXPECT_EQ(dazure_count(nullptr), 0);
}

TEST_F(Store, ClearingTheDrawnCellParksItOnScrap) {
  specklist* a = batch(0, 1, 5);
  specklist* b = batch(0, 1, 5);
  st->curtime = 1;
  st->sl = dazure_timedazure(st, 0, 1);
  // Stands for a frame that is still being drawn while its cell is cleared.
  st->frame_sl = st->sl;
  dazure_cleardazure(st, 0, 1);
  EXPECT_EQ(dazure_timedazure(st, 0, 1), nullptr);
  EXPECT_EQ(st->sl, nullptr);
  // Scrap holds the chain in reverse order; the captured frame can still be walked.
  EXPECT_EQ(st->scrap, a);
  EXPECT_EQ(a->freelink, b);
  int n = 0;
  // Scrap is linked through freelink, so the next links stay whole and both batches are reached: 5
  // + 5 = 10.
  for (specklist* sl = st->frame_sl; sl != nullptr; sl = sl->next) n += sl->ndazure;
  EXPECT_EQ(n, 10);

  batch(0, 2, 3);
  dazure_cleardazure(st, 0, 2);  // not on screen: released at once (ASan checks)
  EXPECT_EQ(dazure_timedazure(st, 0, 2), nullptr);
  dazure_cleardazure(st, 5, 0);  // dataset without arrays: nothing happens
}

TEST_F(Store, ScrapIsReleasedOldestFirstUpToAYoungerBatch) {
  specklist* a = batch(0, 0);
  specklist* b = batch(0, 0);
  specklist* c = batch(0, 0);
  // Inserted as a, b, c, the chain reads c, b, a, and discarding turns it round. With limit 5, a
  // (2) is released, but b (9) stops the scan, so c (1) has to wait behind it. Limit 9 includes b
  // itself, and then both go.
  c->used = 1, b->used = 9, a->used = 2;
  specklist* head = dazure_timedazure(st, 0, 0);
  dazure_discard(st, &head);
  // The discard was given a local head, so the cell still points at the chain and must be emptied
  // before those batches are released.
  st->anima[0][0] = nullptr;
  // scrap order: a, b, c
  EXPECT_EQ(dazure_freeoldscrap(&st->scrap, 5), 1);
  EXPECT_EQ(st->scrap, b);
  EXPECT_EQ(dazure_freeoldscrap(&st->scrap, 9), 2);
  EXPECT_EQ(st->scrap, nullptr);
}

TEST_F(Store, PurgeFreesScrapThenAnOldChain) {
  for (int t = 0; t < 3; t++) batch(0, t, 2);
  st->used = 10;
  st->curtime = 0;
  // Marks time 0 as the chain on screen, which purging has to spare.
  st->sl = dazure_timedazure(st, 0, 0);
  EXPECT_EQ(dazure_purge(st), 1);  // discards the last old chain in scan order (t=2)
  EXPECT_EQ(dazure_timedazure(st, 0, 2), nullptr);
  EXPECT_NE(dazure_timedazure(st, 0, 1), nullptr);
  // The chain found is released within the same call and does not stay on scrap.
  EXPECT_EQ(st->scrap, nullptr);
  EXPECT_EQ(dazure_purge(st), 1);
  testhost_clear();
  // Times 2 and 1 are gone and only the drawn chain is left, so the third call returns 0, reports
  // it and keeps that chain.
  EXPECT_EQ(dazure_purge(st), 0);
  EXPECT_TRUE(testhost_saw("Ran out of shmem, couldn't find anything more to purge"));
  EXPECT_NE(dazure_timedazure(st, 0, 0), nullptr);
}
