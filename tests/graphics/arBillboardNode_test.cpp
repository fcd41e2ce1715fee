// The billboard node: its record, its text setter, the panel and frame it
// draws (feedback, in object coordinates) and the picture of one sign.
#include "arBillboardNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "draw_scene.h"
#include "gl_feedback.h"

namespace {

const std::string kFonts = std::string(AMBREL_SOURCE_DIR) + "/data/fonts";

struct Sign {
  SceneDb db;
  arBillboardNode* node = nullptr;
  Sign() {
    db.loadAlphabet(kFonts);
    node = db.add<arBillboardNode>("billboard");
  }
  bool send(int visibility, const std::string& text) {
    arStructuredData r = sceneRecord(db, "billboard", node->getID());
    r.dataIn("visibility", &visibility, AR_INT, 1);
    r.dataInString("text", text);
    return db.alter(&r) != nullptr;
  }
  std::vector<FeedbackPrimitive> polygons() {
    std::vector<FeedbackPrimitive> out;
    for (FeedbackPrimitive& p : captureFeedback([this] { node->draw(nullptr); }))
      if (p.token == GL_POLYGON_TOKEN) out.push_back(p);
    return out;
  }
};

// Half extents and depth of a polygon's corners.
struct Extent {
  float x, y, z;
};

Extent extent(const FeedbackPrimitive& p) {
  Extent e{0, 0, 0};
  for (const arVector3& v : p.vertices) {
    e.x = std::max(e.x, std::fabs(v[0]));
    e.y = std::max(e.y, std::fabs(v[1]));
    e.z = v[2];
  }
  return e;
}

}  // namespace

TEST(BillboardNodeTest, PanelAndFrameFitTheText) {
  DRAW_REQUIRE_GL(16);
  Sign s;
  ASSERT_TRUE(s.send(1, "abc"));
  const auto polygons = s.polygons();
  // Feedback may split each quad into triangles: the panel and the frame are
  // told apart by their depth.
  ASSERT_GE(polygons.size(), 2u);
  float panelX = 0, panelY = 0, frameX = 0, frameY = 0;
  int panels = 0, frames = 0;
  for (const FeedbackPrimitive& p : polygons) {
    const Extent e = extent(p);
    if (std::fabs(e.z + 0.01f) < 1e-4f) {
      ++panels;
      panelX = std::max(panelX, e.x);
      panelY = std::max(panelY, e.y);
    } else if (std::fabs(e.z + 0.02f) < 1e-4f) {
      ++frames;
      frameX = std::max(frameX, e.x);
      frameY = std::max(frameY, e.y);
    }
  }
  EXPECT_GE(panels, 1);
  EXPECT_GE(frames, 1);
  EXPECT_NEAR(panelX, 1.5f, 1e-3);
  EXPECT_NEAR(panelY, 5.0f / 6, 1e-3);
  EXPECT_NEAR(frameX, 1.7f, 1e-3);
  EXPECT_NEAR(frameY, 5.0f / 6 + 0.2f, 1e-3);
}

TEST(BillboardNodeTest, LayoutFollowsTheLongestLine) {
  DRAW_REQUIRE_GL(16);
  struct Case {
    const char* text;
    float width, height;
    float advance;  // between the first two glyphs of the first line
  } cases[] = {
      // w rounds above 0.004 and 0.003: one column more than the panel is wide.
      {"ab\nabcd", 4, 10.0f / 3, 0.8f},
      {"abc", 3, 5.0f / 3, 0.75f},
      {"abcde", 5, 5.0f / 3, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sign s;
    ASSERT_TRUE(s.send(1, c.text));
    const auto polygons = s.polygons();
    float panelX = 0, panelY = 0;
    std::vector<float> glyphLeft;
    for (const FeedbackPrimitive& p : polygons) {
      const Extent e = extent(p);
      if (std::fabs(e.z + 0.01f) < 1e-4f) {
        panelX = std::max(panelX, e.x);
        panelY = std::max(panelY, e.y);
      } else if (std::fabs(e.z) < 1e-4f && !p.vertices.empty()) {
        float left = p.vertices[0][0];
        for (const arVector3& v : p.vertices) left = std::min(left, v[0]);
        if (glyphLeft.empty() || std::fabs(glyphLeft.back() - left) > 1e-4f)
          glyphLeft.push_back(left);
      }
    }
    EXPECT_NEAR(2 * panelX, c.width, 1e-3);
    EXPECT_NEAR(2 * panelY, c.height, 1e-3);
    ASSERT_GE(glyphLeft.size(), 2u);
    EXPECT_NEAR(glyphLeft[1] - glyphLeft[0], c.advance, 1e-3);
    EXPECT_NEAR(glyphLeft[0], -c.width / 2, 1e-3);
  }
}

TEST(BillboardNodeTest, HiddenAndEmptySigns) {
  DRAW_REQUIRE_GL(16);
  Sign s;
  ASSERT_TRUE(s.send(0, "abc"));
  EXPECT_TRUE(s.polygons().empty()) << "a hidden sign draws not even its panel";

  // A record without "visibility" shows the sign.
  arStructuredData r = sceneRecord(s.db, "billboard", s.node->getID());
  r.dataInString("text", "abc");
  ASSERT_NE(s.db.alter(&r), nullptr);
  EXPECT_FALSE(s.polygons().empty());

  // Lines that are all empty: panel and frame, no glyph and no division by zero.
  ASSERT_TRUE(s.send(1, "\n"));
  for (const FeedbackPrimitive& p : s.polygons()) EXPECT_LT(extent(p).z, -0.005f);
  bool frame = false;
  for (const FeedbackPrimitive& p : s.polygons()) {
    const Extent e = extent(p);
    frame = frame || (std::fabs(e.z + 0.02f) < 1e-4f && std::fabs(e.x - 0.2f) < 1e-3f);
  }
  EXPECT_TRUE(frame);
}

TEST(BillboardNodeTest, SetTextKeepsTheVisibility) {
  SceneDb db;
  db.setServer(true);
  arBillboardNode* node = db.add<arBillboardNode>("billboard");
  arStructuredData r = sceneRecord(db, "billboard", node->getID());
  const int hidden = 0;
  r.dataIn("visibility", &hidden, AR_INT, 1);
  r.dataInString("text", "old");
  ASSERT_NE(db.alter(&r), nullptr);
  node->setText("new");
  EXPECT_EQ(node->getText(), "new");
  arStructuredData* dump = node->dumpData();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(dump->getDataInt("visibility"), 0);
  EXPECT_EQ(dump->getDataString("text"), "new");
  delete dump;

  // A detached node only stores the text.
  arBillboardNode detached;
  detached.setText("alone");
  EXPECT_EQ(detached.getText(), "alone");
  EXPECT_EQ(detached.dumpData(), nullptr);

  // A record of another template is refused and changes nothing.
  arStructuredData wrong = sceneRecord(db, "blend", node->getID());
  EXPECT_FALSE(node->receiveData(&wrong));
  EXPECT_EQ(node->getText(), "new");
}

TEST(BillboardNodeTest, PictureShowsBlackPanelRedFrameWhiteText) {
  DRAW_REQUIRE_GL(64);
  Sign s;
  ASSERT_TRUE(s.send(1, "abc"));
  glViewport(0, 0, 64, 64);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The frame is drawn after the panel and lies behind it.
  glEnable(GL_DEPTH_TEST);
  // A grey texture that earlier geometry left enabled must not tint the sign.
  GLuint grey = 0;
  const unsigned char texel[3] = {128, 128, 128};
  glGenTextures(1, &grey);
  glBindTexture(GL_TEXTURE_2D, grey);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, texel);
  glEnable(GL_TEXTURE_2D);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-2, 2, -2, 2, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  s.db.draw(nullptr);
  glFinish();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
  glDeleteTextures(1, &grey);
  const GlImage im = glctx_read();
  // Pixel columns: x = -2 + 4 * (i + 0.5) / 64. The frame band is 1.5 < |x| < 1.7
  // at y = 0, the panel |x| < 1.5 and |y| < 5/6.
  auto pixel = [&](float x, float y) {
    const int i = int((x + 2) / 4 * 64), j = int((2 - y) / 4 * 64);
    return im.at(i, j);
  };
  const unsigned char* frame = pixel(1.6f, 0);
  EXPECT_GT(frame[0], 200);
  EXPECT_LT(frame[1], 50);
  EXPECT_LT(frame[2], 50);
  const unsigned char* outside = pixel(1.9f, 1.9f);
  EXPECT_GT(outside[2], 200);
  long white = 0, black = 0;
  for (float y = -0.8f; y < 0.8f; y += 1.0f / 16)
    for (float x = -1.45f; x < 1.45f; x += 1.0f / 16) {
      const unsigned char* p = pixel(x, y);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
      if (p[0] < 30 && p[1] < 30 && p[2] < 30) ++black;
    }
  EXPECT_GT(white, 10);
  EXPECT_GT(black, 50);
}
