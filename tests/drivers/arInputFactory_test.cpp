// The input factory on a standalone client: slot arithmetic, plug-in sources, sinks and filters
// loaded from the build's test plug-ins, the filter program first, and each failure's lines.
#include "arInputFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../language/log_capture.h"
#include "arInputNode.h"
#include "arInputSource.h"
#include "arKVHClient.h"
#include "arNetInputSource.h"
#include "arPForthDatabaseVocabulary.h"
#include "arPForthFilter.h"

namespace {

// The build must define AMBREL_TEST_BIN_DIR as a string literal, and the plug-in folder must sit
// beside that directory, since the path climbs one level before it descends.
const std::string kPluginDir = std::string(AMBREL_TEST_BIN_DIR) + "/../plugins";

// A standalone client whose plug-in path is the build's plug-in folder.
struct Standalone {
  arKVHClient client;
  // A failed setting is reported with EXPECT because the fatal ASSERT macros return from the
  // enclosing function and cannot be used in a constructor.
  explicit Standalone(const std::string& path = kPluginDir) {
    EXPECT_TRUE(client.setAttribute("NULL", "KVH_EXEC", "path", path));
  }
  // The destructor body runs before the client member is destroyed, so the PForth side is given a
  // null client while the old one still exists. Without this it could keep a pointer into a
  // finished test.
  ~Standalone() { ar_PForthSetKVHClient(nullptr); }
};

// Builds the record by hand and sets valid itself, so these tests do not depend on the XML parser.
// Omitted lists stay empty, and an empty program is a legal value.
arInputNodeConfig configOf(std::vector<std::string> sources, std::vector<std::string> sinks = {},
                           std::vector<std::string> filters = {}, const std::string& program = "") {
  arInputNodeConfig c;
  c.inputSources = std::move(sources);
  c.inputSinks = std::move(sinks);
  c.inputFilters = std::move(filters);
  c.pforthProgram = program;
  c.valid = true;
  return c;
}

// The loader reports each loaded plug-in at its highest level; only errors and warnings count.
bool quiet(const LogCapture& log) {
  return !log.has("ERROR") && !log.has("WARNING");
}

// The cast gives null both for a plug-in source and for a channel without a source, so 9999 alone
// does not prove that a plug-in is there. Callers check the number of sources as well.
unsigned netSlot(arInputNode& node, int channel) {
  auto* s = dynamic_cast<arNetInputSource*>(node.getInputSource(channel));
  return s ? s->getSlot() : 9999u;
}

}  // namespace

// The slot is passed by reference and comes back as the next free one. In the case "network,
// plug-in, implicit" it starts at 0: the explicit network source takes 0 and leaves 1, the plug-in
// leaves it at 1, and the implicit network source takes 1 and raises it by 2, so 3 comes back.
TEST(InputFactory, SourcesTakeSlotsAsTheyAreAdded) {
  struct Case {
    const char* what;
    std::vector<std::string> sources;
    unsigned slotIn;
    bool addNetInput;
    unsigned slotOut;
    std::vector<unsigned> netSlots;  // per channel; 9999 for a plug-in source
  };
  const Case cases[] = {
      {"empty list keeps the slot", {}, 3, false, 3, {}},
      {"implicit network source raises the slot by 2", {}, 3, true, 5, {3}},
      {"explicit network source takes one slot", {"arNetInputSource"}, 0, false, 1, {0}},
      {"a plug-in takes none", {"ar_test_input_source"}, 0, false, 0, {9999}},
      {"network, plug-in, implicit",
       {"arNetInputSource", "ar_test_input_source"},
       0,
       true,
       3,
       {0, 9999, 1}},
      {"plug-in first", {"ar_test_input_source", "arNetInputSource"}, 2, true, 5, {9999, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Standalone s;
    // Capturing starts once the client is set up, so the check for quiet at the end covers the
    // factory and the node, not the setting of the path. Locals are destroyed in reverse order, so
    // the client outlives both the factory and the node.
    LogCapture log;
    arInputFactory factory(configOf(c.sources));
    ASSERT_TRUE(factory.configure(s.client));
    arInputNode node;
    unsigned slot = c.slotIn;
    EXPECT_TRUE(factory.loadInputSources(node, slot, c.addNetInput));
    EXPECT_EQ(slot, c.slotOut);
    // A wrong count ends the test here, because the loop below asks the node for a source on each
    // expected channel.
    ASSERT_EQ(node.getNumberSources(), int(c.netSlots.size()));
    for (size_t k = 0; k < c.netSlots.size(); ++k) EXPECT_EQ(netSlot(node, int(k)), c.netSlots[k]);
    EXPECT_TRUE(quiet(log)) << log.text();
  }
}

// The factory's lookup and the node's channel must lead to one and the same object. The plug-in is
// on channel 1 because channels follow the order of the configured names.
TEST(InputFactory, PluginSourceIsFoundByNameAndBuildsTheDevice) {
  Standalone s;
  arInputFactory factory(configOf({"arNetInputSource", "ar_test_input_source"}));
  factory.configure(s.client);
  arInputNode node;
  unsigned slot = 0;
  ASSERT_TRUE(factory.loadInputSources(node, slot, false));
  arInputSource* plugin = factory.findInputSource("ar_test_input_source");
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin, node.getInputSource(1));
  // The network source was loaded on channel 0, yet the lookup by name does not return it; it
  // gives the same null as a name that was never configured.
  EXPECT_EQ(factory.findInputSource("arNetInputSource"), nullptr);
  EXPECT_EQ(factory.findInputSource("elsewhere"), nullptr);
  // The network source declares nothing until its service answers; the plug-in 3 buttons, 1 axis.
  ASSERT_TRUE(node.init(s.client));
  EXPECT_EQ(node.getNumberButtons(), 3);
  EXPECT_EQ(node.getNumberAxes(), 1);
  EXPECT_EQ(node.getNumberMatrices(), 0);
}

// Loading goes through the names in order and stops at the first failure. The network source
// before it stays in the node with slot 0, which leaves the slot at 1. Neither the valid plug-in
// after it nor the implicit network source asked for by the last argument is added.
TEST(InputFactory, MissingSourcePluginStopsWithThreeLinesAndKeepsWhatCameBefore) {
  Standalone s;
  LogCapture log;
  arInputFactory factory(configOf({"arNetInputSource", "ar_test_absent", "ar_test_input_source"}));
  factory.configure(s.client);
  arInputNode node;
  unsigned slot = 0;
  EXPECT_FALSE(factory.loadInputSources(node, slot, true));
  EXPECT_EQ(node.getNumberSources(), 1);
  EXPECT_EQ(netSlot(node, 0), 0u);
  EXPECT_EQ(slot, 1u);
  EXPECT_TRUE(log.has("arSharedLib failed to load 'ar_test_absent'")) << log.text();
  EXPECT_TRUE(log.has("arInputFactory failed to create source 'ar_test_absent'."));
  EXPECT_TRUE(log.has("[Cannot enumerate available drivers. Is the dll missing?]"));
  EXPECT_EQ(factory.findInputSource("ar_test_absent"), nullptr);
}

TEST(InputFactory, PluginsOfTheWrongKindOrUnsafeNamesAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    std::string name;
    std::string line;
  };
  // Both names with a directory in them lead to a plug-in that loads under its plain name, so
  // their refusal comes from the form of the name and not from a file that cannot be found.
  const Case cases[] = {
      {"sink where a source is wanted", "ar_test_sink", "wrong type 'arInputSink'"},
      {"no factory", "ar_test_nofactory", "no factory function in 'ar_test_nofactory'"},
      {"directory in the name", "../plugins/ar_test_input_source",
       "arSharedLib refusing library name '../plugins/ar_test_input_source'"},
      {"absolute name", kPluginDir + "/ar_test_input_source", "arSharedLib refusing library name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Standalone s;
    LogCapture log;
    arInputFactory factory(configOf({c.name}));
    factory.configure(s.client);
    arInputNode node;
    unsigned slot = 0;
    EXPECT_FALSE(factory.loadInputSources(node, slot, false));
    EXPECT_EQ(node.getNumberSources(), 0);
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
}

TEST(InputFactory, OutsideThePathNothingIsLoaded) {
  Standalone s("/nonexistent");
  LogCapture log;
  // No configuration is needed to ask for a single plug-in by name; configure supplies the client,
  // and with it the search path. The same name loads in the other tests, so only the path makes
  // the difference.
  arInputFactory factory;
  factory.configure(s.client);
  EXPECT_EQ(factory.getInputSource("ar_test_input_source"), nullptr);
  EXPECT_TRUE(log.has("ar_test_input_source")) << log.text();
}

TEST(InputFactory, SinksAreAddedAndAMissingOneStops) {
  Standalone s;
  LogCapture log;
  arInputFactory factory(configOf({}, {"ar_test_input_sink"}));
  factory.configure(s.client);
  arInputNode node;
  EXPECT_TRUE(factory.loadInputSinks(node));
  EXPECT_EQ(node.getNumberSinks(), 1);
  // Checked at this point because the buffered node below logs a line of its own.
  EXPECT_TRUE(quiet(log)) << log.text();
  // A buffered node refuses it, and the load still goes on (the refused sink is not leaked).
  arInputNode buffered(true);
  EXPECT_TRUE(factory.loadInputSinks(buffered));
  EXPECT_EQ(buffered.getNumberSinks(), 0);
  EXPECT_TRUE(log.has("arInputNode event buffer ignoring attempted sink."));
  // A source plug-in in the sink list gives two lines: the loader's reason, then the factory's own
  // line, which ends the load with false.
  arInputFactory missing(configOf({}, {"ar_test_input_source"}));
  missing.configure(s.client);
  EXPECT_FALSE(missing.loadInputSinks(node));
  EXPECT_TRUE(log.has("wrong type 'arInputSource'")) << log.text();
  EXPECT_TRUE(log.has("arInputFactory::loadInputSinks out of memory."));
}

// The program filter is installed even when the program is empty, so the single configured plug-in
// gives two filters. The program filter is first and has ID 1.
TEST(InputFactory, FilterProgramComesFirstThenThePluginFiltersWorkOnEvents) {
  Standalone s;
  LogCapture log;
  arInputFactory factory(configOf({}, {}, {"ar_test_input_filter"}));
  factory.configure(s.client);
  arInputNode node;
  arGenericDriver driver;
  driver.setSignature(1, 0, 0);
  // Passing false keeps ownership with the test; the driver is a local variable that the node must
  // not delete.
  node.addInputSource(&driver, false);
  ASSERT_TRUE(factory.loadFilters(node, ""));
  ASSERT_EQ(node.getNumberFilters(), 2);
  EXPECT_NE(dynamic_cast<arPForthFilter*>(node.getFilter(0)), nullptr);
  EXPECT_EQ(dynamic_cast<arPForthFilter*>(node.getFilter(1)), nullptr);
  EXPECT_EQ(node.getFilter(0)->getID(), 1);
  ASSERT_TRUE(node.init(s.client));
  ASSERT_TRUE(node.start());
  // The driver delivers on the calling thread and the node is not buffered, so the result can be
  // read at once. The empty program leaves the 1 alone and the plug-in filter turns it into 11.
  driver.sendButton(0, 1);
  EXPECT_EQ(node.getButton(0), 11);
  EXPECT_TRUE(quiet(log)) << log.text();
}

TEST(InputFactory, NamedProgramIsReadFromItsGlobalParameter) {
  Standalone s;
  // The parameter must be set before loadFilters, which looks it up by the name it is given. The
  // word filter_button_0 handles events of button 0: it pushes the value, doubles it and stores it
  // back, so 3 becomes 6.
  ASSERT_TRUE(s.client.setGlobalAttribute("double_it",
                                          "define filter_button_0 getCurrentEventButton 2 * "
                                          "setCurrentEventButton enddef"));
  LogCapture log;
  // This text is no valid program, so loading would fail if the record's program were used in
  // place of the named one.
  arInputFactory factory(configOf({}, {}, {}, "this record's own program is not used"));
  factory.configure(s.client);
  arInputNode node;
  arGenericDriver driver;
  driver.setSignature(1, 0, 0);
  node.addInputSource(&driver, false);
  ASSERT_TRUE(factory.loadFilters(node, "double_it")) << log.text();
  ASSERT_TRUE(node.init(s.client));
  ASSERT_TRUE(node.start());
  driver.sendButton(0, 3);
  EXPECT_EQ(node.getButton(0), 6);
}

// A program whose top-level code never ends in practice (each definition calls the one before
// twice, 40 deep) is refused in good time with one error, and the node's input runs without it.
TEST(InputFactory, RunawayFilterProgramIsRefusedAndInputGoesOn) {
  std::string program = "define level0 enddef\n";
  // The text grows by one line per level while the work doubles: level1 calls level0 twice, level2
  // four times, and level40 would call it 2 to the power 40 times, about 1.1 million million.
  for (int i = 1; i <= 40; ++i)
    program += "define level" + std::to_string(i) + " level" + std::to_string(i - 1) + " level" +
               std::to_string(i - 1) + " enddef\n";
  // The final level40 stands outside any definition, so it runs when the program is loaded and not
  // when an event comes. The button word before it would set 9, which shows later whether the
  // program took effect.
  program += "define filter_button_0 9 setCurrentEventButton enddef level40\n";
  Standalone s;
  LogCapture log;
  arInputFactory factory(configOf({}, {}, {}, program));
  factory.configure(s.client);
  arInputNode node;
  arGenericDriver driver;
  driver.setSignature(1, 0, 0);
  node.addInputSource(&driver, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(factory.loadFilters(node, ""));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0)
      << "refused within 5 s";
  EXPECT_EQ(node.getNumberFilters(), 0);
  const std::string text = log.text();
  // The first and the last position of the word are equal only when it occurs at most once; the
  // next check makes sure that the failure was reported.
  EXPECT_EQ(text.find("ERROR"), text.rfind("ERROR")) << text;
  EXPECT_TRUE(log.has("arPForthFilter failed to run program.")) << text;
  ASSERT_TRUE(node.init(s.client));
  ASSERT_TRUE(node.start());
  driver.sendButton(0, 3);
  // The 3 arrives unchanged; a 9 would mean that the refused program's filter was still at work.
  EXPECT_EQ(node.getButton(0), 3);
}

// The program filter is made first, so a bad program leaves no filters, a bad first plug-in leaves
// one and a bad second plug-in leaves two. What was added before the failure stays in the node,
// and the filter that refused is not counted.
TEST(InputFactory, FilterFailuresStopWithTheirLines) {
  struct Case {
    const char* what;
    std::vector<std::string> filters;
    // The program goes into the configuration record and programName is the argument of
    // loadFilters. An empty name selects the record's own program.
    std::string program, programName;
    int filtersAdded;
    std::string line;
  };
  const Case cases[] = {
      {"named program unset",
       {"ar_test_input_filter"},
       "",
       "no_such_program",
       0,
       "arInputFactory: no global PForth program parameter 'no_such_program'."},
      {"program fails to compile", {"ar_test_input_filter"}, "no_such_word", "", 0, "no_such_word"},
      {"filter plug-in missing",
       {"ar_test_absent"},
       "",
       "",
       1,
       "arInputFactory failed to create filter."},
      {"filter plug-in of the wrong kind",
       {"ar_test_input_source"},
       "",
       "",
       1,
       "arInputFactory failed to create filter."},
      {"filter refuses configure",
       {"ar_test_input_filter", "ar_test_refusing_filter"},
       "",
       "",
       2,
       "arInputFactory failed to configure filter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Standalone s;
    LogCapture log;
    arInputFactory factory(configOf({}, {}, c.filters, c.program));
    factory.configure(s.client);
    arInputNode node;
    EXPECT_FALSE(factory.loadFilters(node, c.programName));
    EXPECT_EQ(node.getNumberFilters(), c.filtersAdded);
    EXPECT_TRUE(log.has(c.line)) << log.text();
  }
}
