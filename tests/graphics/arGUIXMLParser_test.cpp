// Display descriptions into window configurations and graphics windows: defaults, every
// sub-element's reading, references through global parameters, the failures that stop a parse,
// syntax-error reports, and the samples shipped under data/.
#include "arGUIXMLParser.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <tinyxml.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arCamera.h"
#include "arGUIWindowConfig.h"
#include "arGraphicsScreen.h"
#include "arGraphicsWindow.h"
#include "arKVHClient.h"
#include "arTexture.h"
#include "arViewport.h"

namespace {

using Windows = std::vector<std::unique_ptr<arGUIXMLWindowConstruct>>;

// The window constructs of a parse, owned by the test (nothing hands them to a window here).
Windows take(arGUIXMLParser& parser) {
  // Each raw pointer in the parser's list becomes owned by a unique_ptr here, while the list
  // itself is left as it was. Call this once per successful parse: a second call on the same list
  // would make two owners of each construct and delete it twice.
  Windows w;
  auto* list = parser.getWindowingConstruct()->getWindowConstructs();
  // The list is null, not empty, when no parse has built it, so this guard turns that case into an
  // empty result.
  if (list)
    for (arGUIXMLWindowConstruct* c : *list) w.emplace_back(c);
  return w;
}

// Everything a test needs after a parse: the outcome, the owned windows and the captured log. The
// accessors index with at(), so a wrong window or viewport number throws instead of reading out of
// range. The references they return die with the Parsed, and assigning a new result to the same
// variable destroys the earlier windows.
struct Parsed {
  bool ok = false;
  Windows windows;
  std::string log;
  arGUIWindowConfig& config(size_t i = 0) { return *windows.at(i)->getWindowConfig(); }
  arGraphicsWindow& graphics(size_t i = 0) { return *windows.at(i)->getGraphicsWindow(); }
  arViewport& viewport(size_t w, unsigned v) { return graphics(w).getViewports()->at(v); }
  bool has(const std::string& part) const { return log.find(part) != std::string::npos; }
};

// The capture starts before setConfig because syntax errors are reported while the text is being
// set, not only in parse(). Windows are taken only on success, and the log is copied last so that
// it holds the messages of both steps. The parser belongs to the caller, so display-wide settings
// carry over between calls.
Parsed parseText(arGUIXMLParser& parser, const std::string& text, int level = AR_LOG_DEBUG) {
  Parsed p;
  LogCapture log(level);
  parser.setConfig(text);
  p.ok = parser.parse();
  if (p.ok) p.windows = take(parser);
  p.log = log.text();
  return p;
}

// For tests that need no parser afterwards: parser and stand-alone client are destroyed on return,
// and only the windows and the log survive. Pass a client when the text refers to global
// parameters. What the constructor logs for its placeholder text comes before the capture and is
// not in the result.
Parsed parseText(const std::string& text, arKVHClient* client = nullptr) {
  arKVHClient standalone;
  arGUIXMLParser parser(client ? client : &standalone, "<unused/>");
  return parseText(parser, text);
}

// The children are pasted in without escaping, so they must already be XML. NamedRecords counts on
// the exact opening "<kvh_display><kvh_window" when it inserts an attribute; changing the prefix
// here means changing it there.
std::string window(const std::string& children) {
  return "<kvh_display><kvh_window>" + children + "</kvh_window></kvh_display>";
}

// Gives exactly one viewport with its own settings, which tests read as viewport(0, 0).
std::string customViewport(const std::string& children) {
  return window("<kvh_viewport_list viewmode=\"custom\"><kvh_viewport>" + children +
                "</kvh_viewport></kvh_viewport_list>");
}

// With no viewmode and no viewport tags, the camera belongs to the list as a whole and is read
// back through the graphics window rather than through a custom viewport.
std::string cameraOf(const std::string& camera) {
  return window("<kvh_viewport_list>" + camera + "</kvh_viewport_list>");
}

// The result is null when the first window's camera is not a frustum camera. Callers dereference
// it unchecked, so use it just for rows whose camera type is ortho or perspective.
arFrustumCamera* frustumCamera(Parsed& p) {
  return dynamic_cast<arFrustumCamera*>(p.graphics().getCamera());
}

// Binary mode hands the bytes to the parser unchanged, line endings included. A file that cannot
// be opened yields an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(arGUIXMLParser, TheDefaultDescriptionGivesOneWindowWithEveryDefault) {
  arKVHClient client;
  for (const char* text : {"", "NULL", "<kvh_display><kvh_window /></kvh_display>"}) {
    SCOPED_TRACE(text);
    // The capture has to exist before the parser, because the constructor already sets the text
    // and logs the default remark.
    LogCapture log(AR_LOG_DEBUG);
    arGUIXMLParser parser(&client, text);
    // The remark is expected for the texts that ask for the default description. The first
    // character tells them apart: only the written-out XML begins with '<', and it must give the
    // same window without the remark.
    EXPECT_EQ(log.has("arGUIXML using default config.\n"), *text != '<') << log.text();
    ASSERT_TRUE(parser.parse());
    EXPECT_TRUE(log.has("arGUIXML defaulting to arVRCamera for missing cameraNode.\n"));
    EXPECT_TRUE(log.has("arGUIXML skipping NULL viewportlist node.\n"));
    // Complaints carry the prefix "arGUIXMLParser", plain remarks the shorter "arGUIXML", so
    // absence of the long prefix means no complaint of that kind. The yes/no complaint "arGUIXML
    // expected attribute" has the short prefix and is not covered by this check.
    EXPECT_FALSE(log.has("arGUIXMLParser")) << log.text();
    arGUIWindowingConstruct* wc = parser.getWindowingConstruct();
    // -1 means that the description said nothing, which differs from 0 for an explicit "no" or
    // "none".
    EXPECT_EQ(wc->getThreaded(), -1);
    EXPECT_EQ(wc->getUseFramelock(), -1);
    Windows w = take(parser);
    ASSERT_EQ(w.size(), 1u);
    const arGUIWindowConfig& c = *w[0]->getWindowConfig();
    EXPECT_EQ(c.getPosX(), 50);
    EXPECT_EQ(c.getPosY(), 50);
    EXPECT_EQ(c.getWidth(), 640);
    EXPECT_EQ(c.getHeight(), 480);
    EXPECT_EQ(c.getBpp(), 16);
    EXPECT_EQ(c.getHz(), 0);
    EXPECT_TRUE(c.getDecorate());
    EXPECT_EQ(c.getZOrder(), 1u);
    EXPECT_FALSE(c.getFullscreen());
    EXPECT_FALSE(c.getStereo());
    EXPECT_EQ(c.getTitle(), "AmbrelWindow");
    EXPECT_EQ(c.getXDisplay(), ":0.0");
    EXPECT_EQ(c.getCursor(), 0u);
    EXPECT_EQ(w[0]->getGUIDrawCallback(), nullptr);
    arGraphicsWindow& g = *w[0]->getGraphicsWindow();
    ASSERT_NE(g.getCamera(), nullptr);
    EXPECT_EQ(g.getCamera()->type(), "arVRCamera");
    // The "normal" layout: one mid-eye viewport over the whole window on a default screen.
    arGraphicsWindow normal;
    // The expected layout is built by the graphics window itself, so this test keeps holding if
    // the "normal" layout is changed there.
    ASSERT_TRUE(normal.setViewMode("normal"));
    ASSERT_EQ(g.getViewports()->size(), normal.getViewports()->size());
    EXPECT_EQ(g.getViewport(0)->getDrawBuffer(), normal.getViewport(0)->getDrawBuffer());
    EXPECT_EQ(g.getViewport(0)->getCamera()->type(), "arVRCamera");
    const arGraphicsScreen fresh;
    EXPECT_EQ(g.getScreen()->_center, fresh._center);
    EXPECT_EQ(g.getScreen()->_width, fresh._width);
  }
}

// One broken text is set six times on one parser. Its syntax report must appear once, since an
// unchanged text is not parsed again, while the texture parameter must follow its stored value on
// each call.
TEST(arGUIXMLParser, TheSameTextParsesOnceButTheTextureParameterIsReadEveryTime) {
  unsetenv("KVH_RENDER_allow_texture_not_pow2");
  arKVHClient client;
  const std::string broken = "<kvh_display><kvh_window></kvh_display>";
  struct Row {
    const char* stored;  // "" leaves the parameter unset
    bool allowed;
  };
  // Only the exact word "false" turns the setting off; "FALSE", "no" and "0" leave it on, as does
  // an unset parameter. The last row returns to "false" after "0" to show that the value is read
  // again and not remembered.
  const Row rows[] = {{"", true},   {"false", false}, {"FALSE", true},
                      {"no", true}, {"0", true},      {"false", false}};
  arGUIXMLParser parser(&client, "");
  int syntaxReports = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    if (*r.stored) client.setAttribute("NULL", "KVH_RENDER", "allow_texture_not_pow2", r.stored);
    // A new capture per row means that a report is counted only in the row that caused it.
    LogCapture log(AR_LOG_ERROR);
    parser.setConfig(broken);
    EXPECT_EQ(ar_getTextureAllowNotPowOf2(), r.allowed);
    // The bool adds 0 or 1, so the sum is the number of rows in which a syntax report appeared.
    syntaxReports += log.has("(Use '-kvh log=DEBUG' to see the whole XML chunk).\n");
  }
  // The first row parses the text and reports; the five after it set an identical text and must
  // stay silent.
  EXPECT_EQ(syntaxReports, 1);
  // "NULL" after a real text: the remark, and the default description is stored again.
  LogCapture log(AR_LOG_DEBUG);
  parser.setConfig("NULL");
  parser.setConfig("NULL");
  const std::string remark = "arGUIXML using default config.\n";
  // The second search starts one character after the first hit, so it can only succeed on a
  // separate occurrence: both calls must have logged the remark.
  const size_t first = log.text().find(remark);
  ASSERT_NE(first, std::string::npos) << log.text();
  EXPECT_NE(log.text().find(remark, first + 1), std::string::npos) << log.text();
  EXPECT_TRUE(parser.parse());
  // The returned vector is dropped at once, which deletes the window that this parse built.
  take(parser);
  // The texture setting is shared by the whole process and the last row left it off. Turning it on
  // again keeps this test from influencing those that run after it.
  ar_setTextureAllowNotPowOf2(true);
}

// The rows share one parser and must stay in this order, because an attribute that is absent
// leaves the value of an earlier parse. For example, framelock starts at -1, becomes 1 in the
// second row, is still 1 in the third, which names nothing, and becomes 0 with "none".
TEST(arGUIXMLParser, DisplayWideSettings) {
  struct Row {
    const char* attributes;
    int threaded;
    int framelock;
    const char* message;
  };
  // An unusable value does not fail the parse. In the fifth row threaded="1" is not one of the
  // four accepted words, so it is reported and read as "no", giving 0; framelock is absent there
  // and keeps the 0 from the row before.
  const Row rows[] = {
      {"threaded=\"yes\"", 1, -1, nullptr},
      {"threaded=\"true\" framelock=\"wildcat\"", 1, 1, nullptr},
      {"", 1, 1, nullptr},  // absent: the earlier values stay
      {"threaded=\"no\" framelock=\"none\"", 0, 0, nullptr},
      {"threaded=\"1\"", 0, 0,
       "arGUIXML expected attribute 'threaded' to be one of yes/no/true/false, not '1'.  "
       "Defaulting to 'no'.\n"},
      {"threaded=\"yes\" framelock=\"genlock\"", 1, 0,
       "arGUIXMLParser: invalid value 'genlock' in display 'framelock' attribute.\n"},
  };
  arKVHClient client;
  arGUIXMLParser parser(&client, "");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.attributes);
    Parsed p = parseText(
        parser, std::string("<kvh_display ") + r.attributes + "><kvh_window/></kvh_display>");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(parser.getWindowingConstruct()->getThreaded(), r.threaded);
    EXPECT_EQ(parser.getWindowingConstruct()->getUseFramelock(), r.framelock);
    if (r.message) {
      EXPECT_TRUE(p.has(r.message)) << p.log;
    }
  }
}

// The first node of the text has to be an element. An XML declaration or a comment before the
// display element fails just like blank or plain text, even though a proper display element
// follows.
TEST(arGUIXMLParser, TextsWithoutARootElementFail) {
  for (const char* text :
       {"<?xml version=\"1.0\"?><kvh_display><kvh_window/></kvh_display>",
        "<!-- the wall --><kvh_display><kvh_window/></kvh_display>", "   ", "just text"}) {
    SCOPED_TRACE(text);
    arKVHClient client;
    arGUIXMLParser parser(&client, "");
    Parsed p = parseText(parser, text);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.has("arGUIXMLParser: malformed <kvh_display> node.\n")) << p.log;
    // On a parser that has never parsed successfully the list is still null here, which is the
    // case that take() guards against.
    EXPECT_EQ(parser.getWindowingConstruct()->getWindowConstructs(), nullptr);
  }
  // Any root tag is accepted.
  EXPECT_TRUE(parseText("<screen0><kvh_window/></screen0>").ok);
}

TEST(arGUIXMLParser, DeeplyNestedTextsAreRefusedBeforeTinyXML) {
  // Deep enough to overflow the stack of a recursive reader.
  std::string deep;
  // The quoted "/>" is part of an attribute value, so each tag really opens a level. A depth count
  // that ignored quotes would take the tags for self-closed and let the text through.
  for (int i = 0; i < 200000; ++i) deep += "<a x='/>'>";
  arKVHClient client;
  // The same depth is also stored as a named record, since a record is read from its own text and
  // needs the same limit.
  client.setGlobalAttribute("deep", "<kvh_window>" + deep);
  arGUIXMLParser parser(&client, "");
  Parsed p = parseText(parser, "<kvh_display><kvh_window>" + deep);
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(p.has("arGUIXMLParser: XML nested deeper than 256 elements, not read.\n")) << p.log;
  EXPECT_TRUE(p.has("arGUIXMLParser: malformed <kvh_display> node.\n"));
  // A deep named record is a reference that cannot be used.
  p = parseText(parser,
                "<kvh_display><kvh_window usenamed=\"deep\"><title value=\"own\"/>"
                "</kvh_window></kvh_display>");
  // The refused record only costs the reference: the window falls back to its own children, hence
  // the title "own", and the parse succeeds.
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.config().getTitle(), "own");
  EXPECT_TRUE(p.has("nested deeper than 256"));
  // Self-closed, closed and commented elements do not add up.
  std::string flat = "<kvh_display>";
  // Each round adds two windows and a comment holding two opening tags. If closed elements or tags
  // inside comments were counted as open, 1000 rounds would pass the limit of 256 long before the
  // end; the true depth never exceeds 2.
  for (int i = 0; i < 1000; ++i) flat += "<kvh_window/><!-- <a><b> --><kvh_window></kvh_window>";
  // Capturing errors only, and printing just the first 500 characters on failure, keeps the output
  // of 2000 windows readable.
  p = parseText(parser, flat + "</kvh_display>", AR_LOG_ERROR);
  ASSERT_TRUE(p.ok) << p.log.substr(0, 500);
  EXPECT_EQ(p.windows.size(), 2000u);
}

// Each row is parsed by its own parser and client, so rows are independent and may be reordered. A
// row's message is a piece of text that must appear in the log; null means that no message is
// checked.
TEST(arGUIXMLParser, WindowSettings) {
  struct Row {
    const char* children;
    std::function<void(const arGUIWindowConfig&)> check;
    const char* message;
  };
  const Row rows[] = {
      {"<size width=\"800\"/>",
       [](const arGUIWindowConfig& c) {
         EXPECT_EQ(c.getWidth(), 800);
         // An element that is present sets both sizes: the missing height is read as 0 and does
         // not keep the default of 480.
         EXPECT_EQ(c.getHeight(), 0);
       },
       nullptr},
      {"<size width=\" +1024px\" height=\"99999999999999\"/><position x=\"-5\" y=\"abc\"/>",
       [](const arGUIWindowConfig& c) {
         // Numbers are read from the front: the leading blank and plus are accepted and "px" is
         // dropped, giving 1024. A value too large for an int is clamped to INT_MAX, and text
         // without digits, such as "abc", gives 0.
         EXPECT_EQ(c.getWidth(), 1024);
         EXPECT_EQ(c.getHeight(), INT_MAX);
         EXPECT_EQ(c.getPosX(), -5);
         EXPECT_EQ(c.getPosY(), 0);
       },
       nullptr},
      {"<size width=\"-99999999999\" depth=\"2\"/>",
       [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getWidth(), INT_MIN); },
       "arGUIXMLParser: unknown attribute 'depth' in window 'size' node.\n"},
      {"<bpp/>", [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getBpp(), 0); }, nullptr},
      {"<bpp value=\"24\"/><fullscreen value=\"yes\"/><stereo value=\"true\"/>",
       [](const arGUIWindowConfig& c) {
         EXPECT_EQ(c.getBpp(), 24);
         EXPECT_TRUE(c.getFullscreen());
         EXPECT_TRUE(c.getStereo());
       },
       nullptr},
      {"<decorate/>", [](const arGUIWindowConfig& c) { EXPECT_FALSE(c.getDecorate()); },
       "windowConfig->setDecorate( 0 ).\n"},
      {"<decorate value=\"TRUE\"/>",
       [](const arGUIWindowConfig& c) { EXPECT_FALSE(c.getDecorate()); },
       "arGUIXML expected attribute 'value' to be one of yes/no/true/false, not 'TRUE'."},
      {"<title/><xdisplay/>",
       [](const arGUIWindowConfig& c) {
         // Strings differ from numbers and booleans here: an element without a value keeps the
         // default text.
         EXPECT_EQ(c.getTitle(), "AmbrelWindow");
         EXPECT_EQ(c.getXDisplay(), ":0.0");
       },
       nullptr},
      {"<title value=\"left wall\"/><xdisplay value=\":1.0\"/>",
       [](const arGUIWindowConfig& c) {
         EXPECT_EQ(c.getTitle(), "left wall");
         EXPECT_EQ(c.getXDisplay(), ":1.0");
       },
       nullptr},
      {"<zorder value=\"normal\"/>",
       [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getZOrder(), 0u); }, nullptr},
      {"<zorder value=\"topmost\"/>",
       [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getZOrder(), 2u); }, nullptr},
      {"<zorder value=\"bottom\"/>",
       [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getZOrder(), 1u); },
       "arGUIXMLParser: invalid value 'bottom' in zorder attribute.\n"},
      {"<cursor/>", [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getCursor(), 0u); }, nullptr},
      {"<cursor value=\"none\"/>", [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getCursor(), 3u); },
       nullptr},
      {"<cursor value=\"help\"/>", [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getCursor(), 1u); },
       nullptr},
      {"<cursor value=\"wait\"/>", [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getCursor(), 2u); },
       nullptr},
      {"<cursor value=\"cross\"/>",
       [](const arGUIWindowConfig& c) { EXPECT_EQ(c.getCursor(), 0u); },
       "\tLegal values are: none help wait arrow\n"},
      // The first child of a tag counts; a comment of that text is not an element.
      {"<size width=\"1\" height=\"2\"/><size width=\"3\" height=\"4\"/><!--bpp--><bpp "
       "value=\"8\"/>",
       [](const arGUIWindowConfig& c) {
         // The lookup takes the first node whose value matches. Of two size elements the first
         // wins, so the width is 1 and not 3. A comment's value is its text, so the comment "bpp"
         // is found before the real element and the depth stays at 16 instead of 8.
         EXPECT_EQ(c.getWidth(), 1);
         EXPECT_EQ(c.getBpp(), 16);
       },
       nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.children);
    Parsed p = parseText(window(r.children));
    ASSERT_TRUE(p.ok) << p.log;
    ASSERT_EQ(p.windows.size(), 1u);
    r.check(p.config());
    // Stereo is held in two places, the window configuration and the graphics window, and both
    // must agree whatever the row sets.
    EXPECT_EQ(p.graphics().getStereo(), p.config().getStereo());
    if (r.message) {
      EXPECT_TRUE(p.has(r.message)) << p.log;
    }
  }
}

// The walk begins at the first kvh_window and then takes each following sibling element, whatever
// its tag. So "other", which comes before, is only reported, while "extra", which comes after,
// becomes the third window. The comment between the windows is skipped with a message.
TEST(arGUIXMLParser, TheWindowWalk) {
  Parsed p = parseText(
      "<kvh_display><other><title value=\"x\"/></other>"
      "<kvh_window><title value=\"a\"/></kvh_window><!-- second -->"
      "<kvh_window><title value=\"b\"/></kvh_window>"
      "<extra><title value=\"c\"/></extra></kvh_display>");
  ASSERT_TRUE(p.ok) << p.log;
  ASSERT_EQ(p.windows.size(), 3u);
  EXPECT_EQ(p.config(0).getTitle(), "a");
  EXPECT_EQ(p.config(1).getTitle(), "b");
  EXPECT_EQ(p.config(2).getTitle(), "c");
  EXPECT_TRUE(p.has("arGUIXMLParser: skipping invalid window element.\n"));
  EXPECT_TRUE(p.has("arGUIXMLParser: unknown sub-node 'other' in display node.\n"));
}

TEST(arGUIXMLParser, NamedRecords) {
  arKVHClient client;
  // This record carries a reference of its own to "deeper". A record's own usenamed is not
  // followed, so the title must be "named" and not "too deep"; references on its child elements
  // are still followed.
  client.setGlobalAttribute("wallWindow",
                            "<kvh_window usenamed=\"deeper\"><title value=\"named\"/>"
                            "<kvh_viewport_list usenamed=\"stereoList\"/></kvh_window>");
  client.setGlobalAttribute("deeper", "<kvh_window><title value=\"too deep\"/></kvh_window>");
  client.setGlobalAttribute("stereoList",
                            "<kvh_viewport_list viewmode=\"anaglyph\">"
                            "<kvh_camera usenamed=\"ortho\"/></kvh_viewport_list>");
  client.setGlobalAttribute("ortho",
                            "<kvh_camera type=\"ortho\"><kvh_screen usenamed=\"scr\"/>"
                            "</kvh_camera>");
  client.setGlobalAttribute("scr", "<kvh_screen><dim width=\"4\" height=\"3\"/></kvh_screen>");
  client.setGlobalAttribute("aScreen", "<kvh_screen/>");
  // The first node of this record is the XML declaration, not an element, so the type in the
  // expected message is empty: "of type , not kvh_window".
  client.setGlobalAttribute("declared", "<?xml version=\"1.0\"?><kvh_window/>");
  // The window is never closed. TinyXML reports the error, but the part it has built is still
  // used, which is why the expected title is "half".
  client.setGlobalAttribute("broken", "<kvh_window><title value=\"half\"/>");
  struct Row {
    const char* reference;
    const char* title;
    const char* message;
  };
  // A usable record takes the place of the window's own children. One that is missing or of
  // another type is reported, and the window keeps its own title "own".
  const Row rows[] = {
      {"wallWindow", "named", "arGUIXML using named window wallWindow.\n"},
      {"unset", "own", "arGUIXMLParser: no 'usenamed' node: unset\n"},
      {"aScreen", "own", "arGUIXMLParser: kvh_window 'usenamed=aScreen' \n"},
      {"aScreen", "own", "\trefers to a record of type kvh_screen, not kvh_window.\n"},
      {"declared", "own", "\trefers to a record of type , not kvh_window.\n"},
      {"broken", "half", "(Use '-kvh log=DEBUG' to see the whole XML chunk).\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reference);
    // Replacing zero characters is an insertion. The prefix is 24 characters long, so the
    // attribute lands directly after the tag name and gives, for example, <kvh_window
    // usenamed="unset"><title value="own"/>.
    Parsed p = parseText(window("<title value=\"own\"/>")
                             .replace(std::string("<kvh_display><kvh_window").size(), 0,
                                      std::string(" usenamed=\"") + r.reference + "\""),
                         &client);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_EQ(p.config().getTitle(), r.title);
    EXPECT_TRUE(p.has(r.message)) << p.log;
  }
  // The named window's list, camera and screen resolve their own references.
  Parsed p = parseText("<kvh_display><kvh_window usenamed=\"wallWindow\"/></kvh_display>", &client);
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.has("too deep"));
  EXPECT_TRUE(p.has("arGUIXML using named viewportList stereoList.\n"));
  EXPECT_TRUE(p.has("arGUIXML using named camera ortho.\n"));
  EXPECT_TRUE(p.has("arGUIXML using named screen scr\n"));
  EXPECT_EQ(p.graphics().getCamera()->type(), "arOrthoCamera");
  // The width of 4 has passed through four records in turn: wallWindow, stereoList, ortho and scr.
  EXPECT_EQ(p.graphics().getScreen()->_width, 4);
  arGraphicsWindow anaglyph;
  anaglyph.setViewMode("anaglyph");
  EXPECT_EQ(p.graphics().getViewports()->size(), anaglyph.getViewports()->size());
}

TEST(arGUIXMLParser, ViewportListFailuresAndViewModes) {
  arKVHClient client;
  arGUIXMLParser parser(&client, "");
  // A camera on the list does not make up for missing viewports: in custom mode at least one
  // kvh_viewport tag is required, and its absence fails the whole parse.
  Parsed p = parseText(parser, window("<kvh_viewport_list viewmode=\"custom\">"
                                      "<kvh_camera/></kvh_viewport_list>"));
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(p.has("arGUIXMLParser: viewmode is custom, but no <kvh_viewport> tags.\n"));
  EXPECT_EQ(parser.getWindowingConstruct()->getWindowConstructs(), nullptr);

  // A comment whose text equals the tag name is found by the lookup but is not an element, and
  // this stops the parse. A window with no such node at all is fine and gets the default layout.
  p = parseText(parser, window("<!--kvh_viewport_list-->"));
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(p.has("arGUIXMLParser: invalid viewportlist element.\n")) << p.log;

  p = parseText(parser, window("<kvh_viewport_list viewmode=\"sideways\"/>"));
  // An unknown view mode is reported twice, by the parser and by the failed setViewMode, yet the
  // parse succeeds and one viewport remains.
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.has("arGUIXMLParser: invalid value 'sideways' in viewmode attribute.\n"));
  EXPECT_TRUE(p.has("arGUIXML setViewMode failed.\n"));
  EXPECT_EQ(p.graphics().getViewports()->size(), 1u);

  // Each legal mode gives the graphics window's own layout of that mode.
  for (const char* mode : {"normal", "walleyed", "crosseyed", "anaglyph", "overunder"}) {
    SCOPED_TRACE(mode);
    for (bool stereo : {false, true}) {
      p = parseText(parser, window(std::string("<stereo value=\"") + (stereo ? "yes" : "no") +
                                   "\"/><kvh_viewport_list viewmode=\"" + mode + "\"/>"));
      ASSERT_TRUE(p.ok);
      arGraphicsWindow expected;
      // Stereo is set before the view mode, so that a layout that depends on the flag is built
      // with the right one.
      expected.setStereo(stereo);
      expected.setViewMode(mode);
      ASSERT_EQ(p.graphics().getViewports()->size(), expected.getViewports()->size());
      for (unsigned i = 0; i < expected.getViewports()->size(); ++i) {
        EXPECT_EQ(p.viewport(0, i).getDrawBuffer(), expected.getViewport(i)->getDrawBuffer());
        EXPECT_EQ(p.viewport(0, i).getEyeSign(), expected.getViewport(i)->getEyeSign());
      }
    }
  }
}

TEST(arGUIXMLParser, CustomViewports) {
  struct Row {
    const char* children;
    std::function<void(arViewport&)> check;
    const char* message;
  };
  // Supplies the expected defaults, so the rows need no hard-coded draw buffer. The lambdas
  // capture it by reference, so it has to outlive the table.
  const arViewport fresh;
  const Row rows[] = {
      {"",
       [&](arViewport& v) {
         EXPECT_EQ(v.getCamera()->type(), "arVRCamera");
         EXPECT_EQ(v.getDrawBuffer(), fresh.getDrawBuffer());
       },
       "arGUIXML defaulting to arVRCamera for missing cameraNode.\n"},
      {"<coords left=\"0.5\" bottom=\".25\" width=\"5e-1\" height=\"1x\"/>",
       [](arViewport& v) { EXPECT_EQ(v.getViewport(), arVector4(0.5f, 0.25f, 0.5f, 1)); }, nullptr},
      {"<colormask R=\"yes\" G=\"true\" B=\"yes\"/>",
       [](arViewport& v) {
         const unsigned char* m = v.getColorMask();
         EXPECT_TRUE(m[0] && m[1] && m[2]);
         // The A attribute is not given, and an absent channel is read as off.
         EXPECT_FALSE(m[3]);
       },
       nullptr},
      {"<depthclear value=\"yes\"/><eyesign value=\"-1\"/>",
       [](arViewport& v) {
         EXPECT_TRUE(v.getClearDepth());
         EXPECT_EQ(v.getEyeSign(), -1);
       },
       nullptr},
      {"<ogldrawbuf value=\"GL_BACK_RIGHT\"/>",
       [](arViewport& v) { EXPECT_EQ(v.getDrawBuffer(), 1027u); }, nullptr},
      {"<ogldrawbuf value=\"GL_FRONT_AND_BACK\"/>",
       [](arViewport& v) { EXPECT_EQ(v.getDrawBuffer(), 1032u); }, nullptr},
      {"<ogldrawbuf value=\"GL_BACK_LEFT \"/>",
       [](arViewport& v) { EXPECT_EQ(v.getDrawBuffer(), 0u); },
       "arGUIXMLParser: invalid value 'GL_BACK_LEFT ' in viewport 'ogldrawbuf' attribute.\n"},
      {"<ogldrawbuf/>", [&](arViewport& v) { EXPECT_EQ(v.getDrawBuffer(), fresh.getDrawBuffer()); },
       nullptr},
      {"<eyesign value=\"1\" usenamed=\"x\"/>", [](arViewport& v) { EXPECT_EQ(v.getEyeSign(), 1); },
       "arGUIXMLParser: unknown attribute 'usenamed' in viewport 'eyesign' node.\n"},
      {"<kvh_screen/>", [](arViewport&) {},
       "arGUIXMLParser: unknown sub-node 'kvh_screen' in viewport node.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.children);
    Parsed p = parseText(customViewport(r.children));
    ASSERT_TRUE(p.ok) << p.log;
    ASSERT_EQ(p.graphics().getViewports()->size(), 1u);
    r.check(p.viewport(0, 0));
    if (r.message) {
      EXPECT_TRUE(p.has(r.message)) << p.log;
    } else {
      // A row without a message must also be free of complaints, so a legal setting that begins to
      // be reported fails here.
      EXPECT_FALSE(p.has("arGUIXMLParser")) << p.log;
    }
  }
  // Viewports in document order; a comment of that text is skipped.
  Parsed p = parseText(window(
      "<kvh_viewport_list viewmode=\"custom\"><kvh_viewport><eyesign value=\"1\"/></kvh_viewport>"
      "<!--kvh_viewport--><kvh_viewport><eyesign value=\"-1\"/></kvh_viewport>"
      "</kvh_viewport_list>"));
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.graphics().getViewports()->size(), 2u);
  EXPECT_EQ(p.viewport(0, 0).getEyeSign(), 1);
  EXPECT_EQ(p.viewport(0, 1).getEyeSign(), -1);
  // In the list of viewports a comment is passed over with a remark and the walk goes on, so the
  // viewports on either side are both kept.
  EXPECT_TRUE(p.has("arGUIXML skipping invalid viewport element.\n"));
}

TEST(arGUIXMLParser, Cameras) {
  struct Row {
    const char* camera;
    const char* type;
    std::vector<float> frustum;  // empty: not checked
    // Nine floats in the order eye position, target, up vector; an empty list means not checked.
    std::vector<float> lookat;
    // One bad field inside a camera can give two reports, one for the inner element and one for
    // the camera node around it. The camera is still created with its requested type. An empty
    // list demands a log without complaints.
    std::vector<const char*> messages;
  };
  const arPerspectiveCamera perspective;
  // Copies the nine floats of a default camera, so that rows which set only some of them can state
  // the rest.
  const std::vector<float> defaultLookat(perspective.getLookat(), perspective.getLookat() + 9);
  // Elements may overlap in what they set. In the third row frustum gives 1 to 6 and sides then
  // replaces the first four, leaving {-1, -2, -3, -4, 5, 6}. Likewise up replaces 7, 8, 9 from
  // lookat with 0, 0, 1. A frustum that names only near has its other five values read as 0,
  // whereas position and target leave the default up vector alone.
  const Row rows[] = {
      {"<kvh_camera/>", "arVRCamera", {}, {}, {}},
      {"<kvh_camera type=\"fisheye\"/>",
       "arVRCamera",
       {},
       {},
       {"arGUIXMLParser: invalid value 'fisheye' in camera 'type' attribute.\n",
        "arGUIXMLParser defaulting to arVRCamera for unknown camera type \"fisheye\"\n"}},
      {"<kvh_camera type=\"perspective\"><frustum left=\"1\" right=\"2\" bottom=\"3\" top=\"4\" "
       "near=\"5\" far=\"6\"/><sides left=\"-1\" right=\"-2\" bottom=\"-3\" top=\"-4\"/>"
       "</kvh_camera>",
       "arPerspectiveCamera",
       {-1, -2, -3, -4, 5, 6},
       defaultLookat,
       {}},
      {"<kvh_camera type=\"ortho\"><frustum near=\"0.5\"/></kvh_camera>",
       "arOrthoCamera",
       {0, 0, 0, 0, 0.5f, 0},
       {},
       {}},
      {"<kvh_camera type=\"ortho\"><lookat viewx=\"1\" viewy=\"2\" viewz=\"3\" lookatx=\"4\" "
       "lookaty=\"5\" lookatz=\"6\" upx=\"7\" upy=\"8\" upz=\"9\"/><up x=\"0\" y=\"0\" z=\"1\"/>"
       "<clipping near=\"0.1\" far=\"100\"/></kvh_camera>",
       "arOrthoCamera",
       {},
       {1, 2, 3, 4, 5, 6, 0, 0, 1},
       {}},
      {"<kvh_camera type=\"perspective\"><position x=\"1\" y=\"2\" z=\"3\"/>"
       "<target x=\"4\" y=\"5\" z=\"6\"/></kvh_camera>",
       "arPerspectiveCamera",
       {},
       {1, 2, 3, 4, 5, 6, defaultLookat[6], defaultLookat[7], defaultLookat[8]},
       {}},
      {"<kvh_camera><sides left=\"1\"/></kvh_camera>",
       "arVRCamera",
       {},
       {},
       {"arGUIXMLParser: unknown sub-node 'sides' in camera node.\n",
        "arGUIXMLParser: invalid attribute or field in camera node.\n"}},
      {"<kvh_camera type=\"ortho\"><frustum fov=\"1\"/></kvh_camera>",
       "arOrthoCamera",
       {},
       {},
       {"arGUIXMLParser: invalid attribute or field in frustum node.\n",
        "arGUIXMLParser: invalid attribute or field in camera node.\n"}},
      {"<kvh_camera type=\"ortho\"><lookat eye=\"1\"/></kvh_camera>",
       "arOrthoCamera",
       {},
       {},
       {"arGUIXMLParser: invalid attribute or field in lookat node.\n",
        "arGUIXMLParser: invalid attribute or field in camera node.\n"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.camera);
    Parsed p = parseText(cameraOf(r.camera));
    ASSERT_TRUE(p.ok);
    ASSERT_NE(p.graphics().getCamera(), nullptr);
    EXPECT_EQ(p.graphics().getCamera()->type(), r.type);
    if (!r.frustum.empty()) {
      // The camera returns a pointer to its floats, so six of them are copied into a vector to be
      // compared and printed as a whole.
      EXPECT_EQ(
          std::vector<float>(frustumCamera(p)->getFrustum(), frustumCamera(p)->getFrustum() + 6),
          r.frustum);
    }
    if (!r.lookat.empty()) {
      EXPECT_EQ(
          std::vector<float>(frustumCamera(p)->getLookat(), frustumCamera(p)->getLookat() + 9),
          r.lookat);
    }
    for (const char* m : r.messages) EXPECT_TRUE(p.has(m)) << p.log;
    if (r.messages.empty()) {
      EXPECT_FALSE(p.has("arGUIXMLParser")) << p.log;
    }
  }
}

TEST(arGUIXMLParser, Screens) {
  struct Row {
    const char* screen;
    std::function<void(const arGraphicsScreen&)> check;
    const char* message;
  };
  const Row rows[] = {
      {"<tile tilex=\"1.9\" numtilesx=\"3\" tiley=\"-0.5\" numtilesy=\"2\"/>",
       [](const arGraphicsScreen& s) {
         // Tile numbers are read as floats and cut towards zero: 1.9 becomes 1 and -0.5 becomes 0.
         EXPECT_EQ(s._tileX, 1);
         EXPECT_EQ(s._numTilesX, 3);
         EXPECT_EQ(s._tileY, 0);
         EXPECT_EQ(s._numTilesY, 2);
       },
       nullptr},
      {"<tile tilex=\"1e30\" numtilesx=\"-1e30\"/>",
       [](const arGraphicsScreen& s) {
         // A float beyond the range of int is clamped to the nearest limit; a plain conversion of
         // 1e30 would be undefined behaviour in C++.
         EXPECT_EQ(s._tileX, INT_MAX);
         EXPECT_EQ(s._numTilesX, INT_MIN);
       },
       nullptr},
      {"<center x=\"1\" y=\"2\" z=\"3\"/><normal x=\"0\" y=\"0\" z=\"1\"/><up x=\"1\"/>"
       "<dim width=\"4\" height=\"2\"/><headmounted value=\"no\"/>"
       "<fixedheadpos x=\"0\" y=\"6\" z=\"1\"/><fixedheadupangle value=\"0.25\"/>",
       [](const arGraphicsScreen& s) {
         EXPECT_EQ(s._center, arVector3(1, 2, 3));
         EXPECT_EQ(s._normal, arVector3(0, 0, 1));
         // Only x is given, so y and z are read as 0 and do not come from the default up vector.
         EXPECT_EQ(s._up, arVector3(1, 0, 0));
         EXPECT_EQ(s._width, 4);
         EXPECT_EQ(s._height, 2);
         EXPECT_FALSE(s._headMounted);
         EXPECT_EQ(s._fixedHeadPosition, arVector3(0, 6, 1));
         EXPECT_EQ(s._fixedHeadUpAngle, 0.25f);
       },
       nullptr},
      {"<usefixedhead value=\"always\"/>",
       [](const arGraphicsScreen& s) { EXPECT_TRUE(s._alwaysFixedHeadMode); }, nullptr},
      {"<usefixedhead value=\"sometimes\"/>",
       [](const arGraphicsScreen& s) { EXPECT_FALSE(s._alwaysFixedHeadMode); },
       "arGUIXMLParser: invalid value 'sometimes' in screen 'usefixedhead' attribute.\n"},
      {"<dim width=\"1\" height=\"1\" depth=\"1\"/>",
       [](const arGraphicsScreen& s) { EXPECT_EQ(s._width, 1); },
       "arGUIXMLParser: unknown attribute 'depth' in screen 'dim' node.\n"},
      {"<headmounted value=\"yes\"/><size/>",
       [](const arGraphicsScreen& s) { EXPECT_TRUE(s._headMounted); },
       "arGUIXMLParser: invalid attribute or field in screen node.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.screen);
    // The same screen element in a viewport of its own and in the window's camera.
    for (bool custom : {false, true}) {
      const std::string camera =
          std::string("<kvh_camera><kvh_screen>") + r.screen + "</kvh_screen></kvh_camera>";
      Parsed p = parseText(custom ? customViewport(camera) : cameraOf(camera));
      ASSERT_TRUE(p.ok);
      // In custom mode the screen belongs to the viewport, otherwise to the graphics window. The
      // same checks run on both, so the two paths cannot drift apart.
      r.check(custom ? *p.viewport(0, 0).getScreen() : *p.graphics().getScreen());
      if (r.message) {
        EXPECT_TRUE(p.has(r.message)) << p.log;
      } else {
        EXPECT_FALSE(p.has("arGUIXMLParser")) << p.log;
      }
    }
  }
  Parsed p = parseText(cameraOf("<kvh_camera/>"));
  // A camera without a screen is legal: the parser only remarks on it.
  EXPECT_TRUE(p.has("arGUIXML ignoring missing screen description.\n"));
}

// A whole description at once: the first window has two viewports with cameras of their own, while
// the second takes its camera from a named record and its layout from a view mode. It shows that
// settings do not leak from one window or viewport into another.
TEST(arGUIXMLParser, ATwoWindowTiledWall) {
  arKVHClient client;
  client.setGlobalAttribute(
      "wallCamera",
      "<kvh_camera><kvh_screen><tile tilex=\"1\" numtilesx=\"2\" tiley=\"0\" numtilesy=\"1\"/>"
      "</kvh_screen></kvh_camera>");
  Parsed p = parseText(
      "<kvh_display threaded=\"yes\">"
      " <kvh_window>"
      "  <size width=\"800\" height=\"600\"/>"
      "  <kvh_viewport_list viewmode=\"custom\">"
      "   <kvh_viewport>"
      "    <coords left=\"0\" bottom=\"0\" width=\"0.5\" height=\"1\"/>"
      "    <kvh_camera type=\"ortho\"><sides left=\"-1\" right=\"1\" bottom=\"-1\" top=\"1\"/>"
      "     <kvh_screen><tile tilex=\"0\" numtilesx=\"2\" tiley=\"0\" numtilesy=\"1\"/>"
      "     </kvh_screen></kvh_camera>"
      "    <ogldrawbuf value=\"GL_BACK_LEFT\"/>"
      "   </kvh_viewport>"
      "   <kvh_viewport>"
      "    <coords left=\"0.5\" bottom=\"0\" width=\"0.5\" height=\"1\"/>"
      "    <kvh_camera type=\"perspective\"><frustum left=\"-0.1\" right=\"0.1\" bottom=\"-0.1\""
      "     top=\"0.1\" near=\"0.1\" far=\"100\"/></kvh_camera>"
      "    <ogldrawbuf value=\"GL_BACK_RIGHT\"/>"
      "   </kvh_viewport>"
      "  </kvh_viewport_list>"
      " </kvh_window>"
      " <kvh_window>"
      "  <position x=\"800\" y=\"0\"/>"
      "  <kvh_viewport_list viewmode=\"anaglyph\"><kvh_camera usenamed=\"wallCamera\"/>"
      "  </kvh_viewport_list>"
      " </kvh_window>"
      "</kvh_display>",
      &client);
  ASSERT_TRUE(p.ok) << p.log;
  // Every part of this description is legal, so a single complaint means that some element is no
  // longer recognised.
  EXPECT_FALSE(p.has("arGUIXMLParser")) << p.log;
  ASSERT_EQ(p.windows.size(), 2u);
  ASSERT_EQ(p.graphics(0).getViewports()->size(), 2u);
  EXPECT_EQ(p.viewport(0, 0).getCamera()->type(), "arOrthoCamera");
  EXPECT_EQ(p.viewport(0, 1).getCamera()->type(), "arPerspectiveCamera");
  // 1026 is the OpenGL value of GL_BACK_LEFT (0x0402), 1027 that of GL_BACK_RIGHT.
  EXPECT_EQ(p.viewport(0, 0).getDrawBuffer(), 1026u);
  EXPECT_EQ(p.viewport(0, 1).getDrawBuffer(), 1027u);
  EXPECT_EQ(p.viewport(0, 0).getViewport(), arVector4(0, 0, 0.5f, 1));
  EXPECT_EQ(p.viewport(0, 1).getViewport(), arVector4(0.5f, 0, 0.5f, 1));
  EXPECT_EQ(p.viewport(0, 0).getScreen()->_numTilesX, 2);
  // The second camera has no screen element and so keeps the default of one tile; the 2 from the
  // neighbouring viewport must not appear here.
  EXPECT_EQ(p.viewport(0, 1).getScreen()->_numTilesX, 1);
  EXPECT_EQ(p.config(0).getWidth(), 800);

  EXPECT_EQ(p.config(1).getPosX(), 800);
  EXPECT_EQ(p.graphics(1).getCamera()->type(), "arVRCamera");
  EXPECT_EQ(p.graphics(1).getScreen()->_tileX, 1);
  EXPECT_EQ(p.graphics(1).getScreen()->_numTilesX, 2);
  arGraphicsWindow anaglyph;
  anaglyph.setViewMode("anaglyph");
  ASSERT_EQ(p.graphics(1).getViewports()->size(), anaglyph.getViewports()->size());
  // The view mode creates the viewports, and each of them must have received the camera given once
  // on the list.
  for (unsigned i = 0; i < anaglyph.getViewports()->size(); ++i) {
    EXPECT_EQ(p.viewport(1, i).getCamera()->type(), "arVRCamera");
    EXPECT_EQ(p.viewport(1, i).getDrawBuffer(), anaglyph.getViewport(i)->getDrawBuffer());
  }
}

TEST(arGUIXMLParser, SyntaxErrorsNameTinyXMLsRow) {
  const std::string texts[] = {
      "<kvh_display>\n<kvh_window>\n<size width=\"1\n</kvh_window>\n</kvh_display>\n",
      "<kvh_display>\n  <kvh_window>\n  </kvh_wind>\n</kvh_display>",
      "<kvh_display><kvh_window/>",
      "\n\n   \n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The same text is parsed directly with TinyXML, so the expected description and row come from
    // the library in use and not from strings fixed in the test.
    TiXmlDocument reference;
    reference.Parse(text.c_str());
    ASSERT_TRUE(reference.Error());
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    arKVHClient client;
    LogCapture log(AR_LOG_DEBUG);
    arGUIXMLParser parser(&client, text);
    EXPECT_TRUE(log.has(std::string("arGUIXMLParser: ") + reference.ErrorDesc() + "\n"))
        << log.text();
    // TinyXML counts rows from 1, hence the index of row - 1. The error may also lie outside the
    // split lines: getline yields no extra line after a final newline, and a row below 1 points to
    // no line. In those cases the log must quote none. Testing for row >= 1 first keeps a negative
    // row from wrapping in the cast.
    const int row = reference.ErrorRow();
    if (row >= 1 && size_t(row) <= lines.size()) {
      EXPECT_TRUE(log.has("in line:  " + lines[size_t(row) - 1] + "\n")) << log.text();
    } else {
      EXPECT_FALSE(log.has("in line:")) << log.text();
    }
    EXPECT_TRUE(log.has("(Use '-kvh log=DEBUG' to see the whole XML chunk).\n"));
    EXPECT_TRUE(log.has("Somewhere in the following XML:\n"));
    // What TinyXML built is still read.
    Windows w;
    // Either outcome is accepted, since it depends on how much of the broken text TinyXML could
    // build. If windows were built, they are owned by w and freed at the end of the round.
    if (parser.parse()) w = take(parser);
  }
}

TEST(arGUIXMLParser, TheShippedSamplesLoadCleanly) {
  const std::filesystem::path dir = std::filesystem::path(AMBREL_SOURCE_DIR) / "data" / "displays";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".xml") continue;
    SCOPED_TRACE(entry.path().string());
    ++count;
    arKVHClient client;
    arGUIXMLParser parser(&client, "<unused/>");
    // Captured at warning level, so the remarks about defaults do not count against a sample.
    Parsed p = parseText(parser, readFile(entry.path()), AR_LOG_WARNING);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_FALSE(p.windows.empty());
    EXPECT_EQ(p.log, "");
  }
  // Without this an empty directory would pass, because the loop body would never run.
  EXPECT_GT(count, 0);
}

namespace {

// A shell command that succeeds returns 0; a missing program also gives a nonzero result and so
// counts as not working.
bool commandWorks(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Whether the parser's checks found any illegal name, value or boolean in `text`.
bool ourValidatorObjects(const std::string& text) {
  // The client holds no global parameters, so the judgement rests on the text alone.
  arKVHClient client;
  arGUIXMLParser parser(&client, "<unused/>");
  Parsed p = parseText(parser, text, AR_LOG_ERROR);
  EXPECT_TRUE(p.ok);
  // These three kinds of message correspond to what a schema can reject: unknown names, illegal
  // values and bad booleans. Other reports, such as a missing named record, do not count as an
  // objection.
  return p.has("arGUIXMLParser: unknown") || p.has("arGUIXMLParser: invalid value") ||
         p.has("arGUIXML expected attribute");
}

}  // namespace

// Two independent judges, xmllint with the schema and the parser's own checks, must agree on each
// sample. A name or value added to one of them has to be added to the other.
TEST(arGUIXMLParser, AgreesWithTheSchemaOnTheSampleCorpus) {
  if (!commandWorks("xmllint --version >/dev/null 2>&1")) {
    // A machine without xmllint skips the test, but under CI its absence is a failure, so the
    // comparison cannot silently drop out there. FAIL returns from the test, so the skip is not
    // reached.
    if (getenv("CI")) FAIL() << "xmllint is missing";
    GTEST_SKIP() << "no xmllint";
  }
  const std::filesystem::path data = std::filesystem::path(AMBREL_TEST_DATA_DIR) / "graphics";
  const std::string schema = (data / "display.xsd").string();
  std::vector<std::filesystem::path> samples;
  for (const auto& entry : std::filesystem::directory_iterator(data / "displays"))
    if (entry.path().extension() == ".xml") samples.push_back(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(AMBREL_SOURCE_DIR) / "data" / "displays"))
    if (entry.path().extension() == ".xml") samples.push_back(entry.path());
  int legal = 0, illegal = 0;
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.string());
    // A nonzero exit also arises when xmllint cannot load the schema or the sample, which would
    // look like an objection; the check against the file names below catches that for legal
    // samples. Paths are put in single quotes, so they may hold blanks but no single quote.
    const bool schemaObjects = !commandWorks("xmllint --noout --schema '" + schema + "' '" +
                                             sample.string() + "' >/dev/null 2>&1");
    const bool weObject = ourValidatorObjects(readFile(sample));
    EXPECT_EQ(weObject, schemaObjects);
    // Sample names say which way each should go, so both cannot go wrong together.
    EXPECT_EQ(weObject, sample.filename().string().rfind("bad_", 0) == 0);
    (weObject ? illegal : legal)++;
  }
  // Both kinds must be represented, or agreement would prove little: a parser that objected to
  // nothing would pass on legal samples alone.
  EXPECT_GE(legal, 3);
  EXPECT_GE(illegal, 3);
}
