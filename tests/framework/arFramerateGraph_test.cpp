// The performance graph's elements and their smoothed series.
#include "arFramerateGraph.h"

#include <gtest/gtest.h>

#include "../language/log_capture.h"

TEST(PerformanceSeries, FirstValueFillsTheSeriesAndLaterOnesAreSmoothed) {
  arFramerateGraph graph;
  graph.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  arPerformanceElement* fps = graph.getElement("      fps");
  ASSERT_NE(fps, nullptr);
  EXPECT_EQ(fps->getNumberEntries(), 250);
  // The scale equals 2 divided by the full scale given to addElement, here 2 / 100 = 0.02.
  EXPECT_FLOAT_EQ(fps->getScale(), 0.02f);
  fps->pushNewValue(60);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(fps->getValue(i), 60.0f) << i;
  fps->pushNewValue(0);
  // The newest sample sits at the last index and is a weighted mean of the new value and the three
  // entries before it: 0.4 * 0 + (0.3 + 0.2 + 0.1) * 60 = 36. Older entries shift down unchanged.
  EXPECT_FLOAT_EQ(fps->getValue(249), 36.0f);
  EXPECT_EQ(fps->getValue(248), 60.0f);
  // 0.4 * 100 + 0.3 * 36 + 0.2 * 60 + 0.1 * 60; the oldest sample has dropped out.
  fps->pushNewValue(100);
  EXPECT_FLOAT_EQ(fps->getValue(249), 68.8f);
  EXPECT_FLOAT_EQ(fps->getValue(248), 36.0f);
  EXPECT_EQ(fps->getValue(0), 60.0f);
}

TEST(PerformanceSeries, NonpositiveFullScaleGivesScaleOne) {
  for (float fullScale : {0.0f, -5.0f}) {
    arFramerateGraph graph;
    LogCapture log;
    graph.addElement("x", 10, fullScale, arVector3(1, 0, 0));
    EXPECT_FLOAT_EQ(graph.getElement("x")->getScale(), 1.0f);
    EXPECT_TRUE(log.has("arPerformanceElement ignoring nonpositive scale ")) << log.text();
  }
}

TEST(PerformanceSeries, ElementsAreNamedOnceAndIndexedInOrderOfAdding) {
  arFramerateGraph graph;
  graph.addElement("      fps", 250, 100, arVector3(1, 1, 1));
  graph.addElement(" cpu usec", 250, 10000, arVector3(1, 1, 0));
  LogCapture log;
  // The second add differs in size, full scale and colour, so the checks below show that the first
  // element is left as it was: still 250 entries, and a scale of 0.02 rather than 2 / 5.
  graph.addElement("      fps", 20, 5, arVector3(0, 0, 1));
  EXPECT_TRUE(log.has("arFramerateGraph ignoring duplicate type '      fps'.\n"));
  EXPECT_EQ(graph.getNumberElements(), 2);
  const arPerformanceElement* fps = graph.getElement("      fps");
  EXPECT_EQ(fps->getIndex(), 0);
  EXPECT_EQ(fps->getNumberEntries(), 250);
  EXPECT_FLOAT_EQ(fps->getScale(), 0.02f);
  EXPECT_EQ(graph.getElement(" cpu usec")->getIndex(), 1);
  EXPECT_EQ(graph.getElement("sync usec"), nullptr);
}

TEST(PerformanceSeries, TooShortSeriesAndResizing) {
  arFramerateGraph graph;
  LogCapture log;
  graph.addElement("short", 2, 10, arVector3(1, 1, 1));
  arPerformanceElement* e = graph.getElement("short");
  EXPECT_EQ(e->getNumberEntries(), arPerformanceElement::minimumEntries);
  e->pushNewValue(1);
  e->pushNewValue(1);
  // The weights add up to 1, so a constant input stays constant after smoothing.
  EXPECT_FLOAT_EQ(e->getValue(3), 1.0f);
  // A new size starts over from the next value.
  e->setNumberEntries(6);
  EXPECT_EQ(e->getNumberEntries(), 6);
  EXPECT_FALSE(e->initialized());
  e->pushNewValue(5);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e->getValue(i), 5.0f);
  // Setting the size it already has must keep the samples, so the series stays initialized.
  e->setNumberEntries(6);
  EXPECT_TRUE(e->initialized());
}
