// Element and value checks of display descriptions: which names are reported, with which legal
// alternatives, and when the children are not looked at.
#include "arGUIXMLValidator.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <functional>
#include <memory>
#include <string>

#include "../language/log_capture.h"

namespace {

// Runs `check` on the first node of `xml` and gives its result and the error lines it logged.
struct Checked {
  bool ok;
  std::string log;
};

// Parses `xml`, runs `validate` on the document's first node and returns its answer with the lines
// logged meanwhile. A parse error only marks the test as failed and the call goes on, so
// `validate` must cope with whatever `FirstChild` then gives.
Checked check(const char* xml, const std::function<bool(const TiXmlNode*)>& validate,
              int level = AR_LOG_ERROR) {
  TiXmlDocument doc;
  doc.Parse(xml);
  EXPECT_FALSE(doc.Error()) << xml;
  // The capture starts after parsing and its expectation, so the text returned in `log` belongs to
  // the validator's run alone.
  LogCapture log(level);
  const bool ok = validate(doc.FirstChild());
  return {ok, log.text()};
}

// Turns a validator class into a plain function. A fresh `V` is built for each call, so names
// added to one validator cannot leak into another row.
template <class V>
std::function<bool(const TiXmlNode*)> with() {
  return [](const TiXmlNode* n) { return V()(n); };
}

}  // namespace

TEST(arGUIXMLValidator, ReportsEveryIllegalNameWithTheLegalOnes) {
  struct Row {
    const char* what;
    const char* xml;
    std::function<bool(const TiXmlNode*)> validate;
    bool ok;
    // Searched for as substrings of the whole log, so a row may leave out the "arGUIXMLParser: "
    // prefix, and the order of the lines is not checked.
    std::vector<const char*> lines;  // each must appear
    std::vector<const char*> absent;
  };
  // The first argument is the label that the message repeats, quotes included ("in window 'size'
  // node"); the other two are the legal attribute names.
  const auto size = [](const TiXmlNode* n) {
    return arGUIXMLVector2Validator("window 'size'", "width", "height")(n);
  };
  const auto title = [](const TiXmlNode* n) { return arGUIXMLValueValidator("title")(n); };
  const auto bpp = [](const TiXmlNode* n) { return arGUIXMLValueValidator("bpp")(n); };
  // An illegal attribute ends the check before the children: `<junk/>` sits under a window with
  // two bad attributes, and "sub-node" must not appear in the log. Within one kind the check goes
  // on to the end, so both 'a' and 'b' are reported. TinyXML gives comments and text as child
  // nodes whose value is their text, which is why 'note' and 'hello' turn up as sub-node names.
  const Row rows[] = {
      {"a legal size", "<size width=\"1\" height=\"2\"/>", size, true, {}, {"arGUIXMLParser"}},
      {"one extra attribute",
       "<size width=\"1\" depth=\"3\" height=\"2\"/>",
       size,
       false,
       {"arGUIXMLParser: unknown attribute 'depth' in window 'size' node.\n",
        "\tLegal attributes are: width height\n"},
       {}},
      {"two illegal attributes, children then unchecked",
       "<kvh_window a=\"1\" b=\"2\"><junk/></kvh_window>",
       with<arGUIXMLWindowValidator>(),
       false,
       {"unknown attribute 'a' in window node.\n", "unknown attribute 'b' in window node.\n",
        "\tLegal attributes are: usenamed\n"},
       {"sub-node"}},
      {"a comment inside a window is an illegal sub-node named by its text",
       "<kvh_window><size/><!--note--></kvh_window>",
       with<arGUIXMLWindowValidator>(),
       false,
       {"arGUIXMLParser: unknown sub-node 'note' in window node.\n",
        "\tLegal sub-nodes are: size position fullscreen decorate stereo zorder bpp title "
        "xdisplay cursor kvh_viewport_list\n"},
       {}},
      {"text between a value element's tags",
       "<title value=\"t\">hello</title>",
       title,
       false,
       {"arGUIXMLParser: unknown sub-node 'hello' in title node.\n", "\tLegal sub-nodes are:\n"},
       {}},
      {"a value element does not take usenamed",
       "<bpp value=\"24\" usenamed=\"x\"/>",
       bpp,
       false,
       {"unknown attribute 'usenamed' in bpp node.\n", "\tLegal attributes are: value\n"},
       {}},
      {"every illegal child is reported",
       "<kvh_screen><center/><a/><dim/><b/></kvh_screen>",
       with<arGUIXMLScreenValidator>(),
       false,
       {"unknown sub-node 'a' in screen node.\n", "unknown sub-node 'b' in screen node.\n"},
       {"'center'", "'dim'"}},
      {"the display takes threaded and framelock",
       "<kvh_display threaded=\"yes\" framelock=\"none\"><kvh_window/></kvh_display>",
       with<arGUIXMLDisplayValidator>(),
       true,
       {},
       {"arGUIXMLParser"}},
      {"a look-at element",
       "<lookat viewx=\"1\" upz=\"2\" eyex=\"3\"/>",
       with<arGUIXMLLookatCameraValidator>(),
       false,
       {"unknown attribute 'eyex' in lookat node.\n",
        "\tLegal attributes are: viewx viewy viewz lookatx lookaty lookatz upx upy upz\n"},
       {}},
      {"a frustum element",
       "<frustum near=\"1\" far=\"2\" fov=\"3\"/>",
       with<arGUIXMLFrustumCameraValidator>(),
       false,
       {"\tLegal attributes are: left right bottom top near far\n"},
       {}},
      {"a viewport",
       "<kvh_viewport usenamed=\"v\"><coords/><eyesign/><kvh_screen/></kvh_viewport>",
       with<arGUIXMLViewportValidator>(),
       false,
       {"unknown sub-node 'kvh_screen' in viewport node.\n",
        "\tLegal sub-nodes are: kvh_camera coords depthclear colormask eyesign ogldrawbuf\n"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Checked c = check(r.xml, r.validate);
    EXPECT_EQ(c.ok, r.ok);
    for (const char* line : r.lines) EXPECT_NE(c.log.find(line), std::string::npos) << c.log;
    for (const char* part : r.absent) EXPECT_EQ(c.log.find(part), std::string::npos) << c.log;
  }
}

TEST(arGUIXMLValidator, ModeAndTypeDependentChildren) {
  // Builds a check whose legal children are just those in `children`, added before the node is
  // looked at. The lambda keeps the bare pointer, so pass a string literal or something else that
  // outlives it.
  const auto list = [](const char* children) {
    return [children](const TiXmlNode* n) {
      arGUIXMLViewportListValidator v;
      v.addChildren(children);
      return v(n);
    };
  };
  Checked c = check("<kvh_viewport_list><kvh_viewport/><kvh_viewport/></kvh_viewport_list>",
                    list("kvh_camera"));
  EXPECT_FALSE(c.ok);
  size_t first = c.log.find("unknown sub-node 'kvh_viewport' in viewportlist node.\n");
  ASSERT_NE(first, std::string::npos) << c.log;
  // Searching from `first + 1` finds a second occurrence: two equal illegal children give two
  // lines, not one.
  EXPECT_NE(c.log.find("unknown sub-node 'kvh_viewport'", first + 1), std::string::npos);
  EXPECT_NE(c.log.find("\tLegal sub-nodes are: kvh_camera\n"), std::string::npos);

  // The viewmode attribute itself is legal and does not widen the set of children. Only the names
  // handed to `addChildren` count, so kvh_camera is refused here although the list above accepted
  // it.
  c = check("<kvh_viewport_list viewmode=\"custom\"><kvh_camera/></kvh_viewport_list>",
            list("kvh_viewport"));
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.log.find("unknown sub-node 'kvh_camera' in viewportlist node.\n"), std::string::npos);
  EXPECT_NE(c.log.find("\tLegal sub-nodes are: kvh_viewport\n"), std::string::npos);

  // "sides" is legal only once the parser has added the frustum camera's children.
  const char* camera = "<kvh_camera type=\"ortho\"><sides left=\"1\"/></kvh_camera>";
  // The same camera text is checked twice. The bare validator refuses 'sides'; the second one gets
  // it through the slash-separated list and accepts the node, type attribute included.
  c = check(camera, with<arGUIXMLCameraValidator>());
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.log.find("unknown sub-node 'sides' in camera node.\n"), std::string::npos);
  c = check(camera, [](const TiXmlNode* n) {
    arGUIXMLCameraValidator v;
    v.addChildren("frustum/lookat/sides/clipping/position/target/up");
    return v(n);
  });
  EXPECT_TRUE(c.ok) << c.log;
}

TEST(arGUIXMLValidator, ANullNodeLogsOnlyADebugLine) {
  // Captures at debug level because the expected line is a debug one; the default level of `check`
  // is meant for error lines.
  LogCapture log(AR_LOG_DEBUG);
  EXPECT_FALSE(arGUIXMLViewportListValidator()(nullptr));
  EXPECT_TRUE(log.has("arGUIXML skipping NULL viewportlist node.\n")) << log.text();
  EXPECT_FALSE(log.has("arGUIXMLParser"));
}

TEST(arGUIXMLValidator, RepeatedAddingAppends) {
  arGUIXMLValidator v("thing");
  // The second call must extend the first: "a/b" and then "c" have to be listed as "a b c". If it
  // replaced the names, 'a' would be reported as unknown.
  v.addAttributes("a/b");
  v.addAttributes("c");
  v.addChildren("x");
  // The lambda holds `v` by reference, so the names added above take part in the check.
  const Checked c = check("<thing a=\"1\" c=\"2\" d=\"3\"><x/></thing>",
                          [&v](const TiXmlNode* n) { return v(n); });
  EXPECT_FALSE(c.ok);
  EXPECT_NE(c.log.find("unknown attribute 'd' in thing node.\n"), std::string::npos) << c.log;
  EXPECT_NE(c.log.find("\tLegal attributes are: a b c\n"), std::string::npos) << c.log;
  // Offending names are quoted in the log while the legal list is not, so looking for 'a' with its
  // quotes tells a report from the list.
  EXPECT_EQ(c.log.find("'a'"), std::string::npos);
}

TEST(arGUIXMLAttributeValueValidator, ExactWordsOnly) {
  struct Row {
    const char* value;
    bool ok;
  };
  // The refused values cover a difference in case, a trailing space and the empty word. "topmost"
  // begins with the legal "top", but it is accepted because it was added as a word of its own.
  const Row rows[] = {
      {"top", true}, {"topmost", true}, {"Top", false}, {"top ", false}, {"", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    LogCapture log(AR_LOG_ERROR);
    // Built anew for each row, with words from both the constructor and `addValues`; the error
    // line must list them in that order.
    arGUIXMLAttributeValueValidator v("zorder", "normal/top");
    v.addValues("topmost");
    EXPECT_EQ(v(r.value), r.ok);
    if (r.ok) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_TRUE(log.has(std::string("arGUIXMLParser: invalid value '") + r.value +
                          "' in zorder attribute.\n"))
          << log.text();
      EXPECT_TRUE(log.has("\tLegal values are: normal top topmost\n")) << log.text();
    }
  }
}
