// The protocol's templates: record IDs, field IDs and the ID members the client fills records by.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arKorvalOSLanguage.h"
#include "korval_support.h"

namespace {

// A pointer to an int member, not to an int: it names which ID to read, and l.*m reads it from a
// particular language object. The table below can therefore be built before any such object
// exists.
typedef int arKorvalOSLanguage::*Member;

// Ties a field's name in the template to the language member that holds its ID, so the two can be
// checked against the same expected number.
struct Field {
  const char* name;
  Member member;
};

// Neither record IDs nor field IDs are written down here. A row's index in the table is its
// expected record ID, and a field's index plus 4 is its expected field ID.
struct TemplateRow {
  const char* name;
  Member id;
  std::vector<Field> fields;  // own fields, in wire order from ID 4
};

using L = arKorvalOSLanguage;

// The order of rows and fields is itself the expectation. register_service is at index 15, so its
// record ID must be 15, and its eighth field, Port, must have ID 4 + 7 = 11. A row put in the
// middle raises the expected ID of every row after it.
const std::vector<TemplateRow> templates = {
    {"connection_ack", &L::AR_CONNECTION_ACK, {{"Label", &L::AR_CONNECTION_ACK_LABEL}}},
    {"kill_ID", &L::AR_KILL_ID, {{"KillID", &L::AR_KILL_ID_KILLID}}},
    {"process_info",
     &L::AR_PROCESS_INFO,
     {{"Type", &L::AR_PROCESS_INFO_TYPE},
      {"ID", &L::AR_PROCESS_INFO_ID},
      {"Label", &L::AR_PROCESS_INFO_LABEL}}},
    {"attribute_get_request",
     &L::AR_ATTRIBUTE_GET_REQUEST,
     {{"Attribute", &L::AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE},
      {"Type", &L::AR_ATTRIBUTE_GET_REQUEST_TYPE}}},
    {"attribute_get_response",
     &L::AR_ATTRIBUTE_GET_RESPONSE,
     {{"Attribute", &L::AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE},
      {"Value", &L::AR_ATTRIBUTE_GET_RESPONSE_VALUE}}},
    {"attribute_set_request",
     &L::AR_ATTRIBUTE_SET_REQUEST,
     {{"Type", &L::AR_ATTRIBUTE_SET_REQUEST_TYPE},
      {"Attribute", &L::AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE},
      {"Value", &L::AR_ATTRIBUTE_SET_REQUEST_VALUE}}},
    {"message",
     &L::AR_MESSAGE,
     {{"ID", &L::AR_MESSAGE_ID},
      {"Response", &L::AR_MESSAGE_RESPONSE},
      {"Type", &L::AR_MESSAGE_TYPE},
      {"Body", &L::AR_MESSAGE_BODY},
      {"Destination", &L::AR_MESSAGE_DESTINATION}}},
    {"message_admin",
     &L::AR_MESSAGE_ADMIN,
     {{"ID", &L::AR_MESSAGE_ADMIN_ID},
      {"Status", &L::AR_MESSAGE_ADMIN_STATUS},
      {"Type", &L::AR_MESSAGE_ADMIN_TYPE},
      {"Body", &L::AR_MESSAGE_ADMIN_BODY}}},
    {"message_ack",
     &L::AR_MESSAGE_ACK,
     {{"ID", &L::AR_MESSAGE_ACK_ID}, {"Status", &L::AR_MESSAGE_ACK_STATUS}}},
    {"kill_notification", &L::AR_KILL_NOTIFICATION, {{"ID", &L::AR_KILL_NOTIFICATION_ID}}},
    {"lock_request", &L::AR_LOCK_REQUEST, {{"Name", &L::AR_LOCK_REQUEST_NAME}}},
    {"lock_release", &L::AR_LOCK_RELEASE, {{"Name", &L::AR_LOCK_RELEASE_NAME}}},
    {"lock_response",
     &L::AR_LOCK_RESPONSE,
     {{"Name", &L::AR_LOCK_RESPONSE_NAME},
      {"Status", &L::AR_LOCK_RESPONSE_STATUS},
      {"Owner", &L::AR_LOCK_RESPONSE_OWNER}}},
    {"lock_listing",
     &L::AR_LOCK_LISTING,
     {{"Locks", &L::AR_LOCK_LISTING_LOCKS},
      {"Computers", &L::AR_LOCK_LISTING_COMPUTERS},
      {"Components", &L::AR_LOCK_LISTING_COMPONENTS}}},
    {"lock_notification", &L::AR_LOCK_NOTIFICATION, {{"Name", &L::AR_LOCK_NOTIFICATION_NAME}}},
    {"register_service",
     &L::AR_REGISTER_SERVICE,
     {{"Status", &L::AR_REGISTER_SERVICE_STATUS},
      {"Tag", &L::AR_REGISTER_SERVICE_TAG},
      {"Networks", &L::AR_REGISTER_SERVICE_NETWORKS},
      {"Addresses", &L::AR_REGISTER_SERVICE_ADDRESSES},
      {"Size", &L::AR_REGISTER_SERVICE_SIZE},
      {"Computer", &L::AR_REGISTER_SERVICE_COMPUTER},
      {"Block", &L::AR_REGISTER_SERVICE_BLOCK},
      {"Port", &L::AR_REGISTER_SERVICE_PORT}}},
    {"request_service",
     &L::AR_REQUEST_SERVICE,
     {{"Computer", &L::AR_REQUEST_SERVICE_COMPUTER},
      {"Tag", &L::AR_REQUEST_SERVICE_TAG},
      {"Networks", &L::AR_REQUEST_SERVICE_NETWORKS},
      {"Async", &L::AR_REQUEST_SERVICE_ASYNC}}},
    {"broker_result",
     &L::AR_BROKER_RESULT,
     {{"Status", &L::AR_BROKER_RESULT_STATUS},
      {"Address", &L::AR_BROKER_RESULT_ADDRESS},
      {"Port", &L::AR_BROKER_RESULT_PORT}}},
    {"get_services",
     &L::AR_GET_SERVICES,
     {{"Services", &L::AR_GET_SERVICES_SERVICES},
      {"Type", &L::AR_GET_SERVICES_TYPE},
      {"Computers", &L::AR_GET_SERVICES_COMPUTERS},
      {"Components", &L::AR_GET_SERVICES_COMPONENTS}}},
    {"service_release",
     &L::AR_SERVICE_RELEASE,
     {{"Name", &L::AR_SERVICE_RELEASE_NAME}, {"Computer", &L::AR_SERVICE_RELEASE_COMPUTER}}},
    {"service_info",
     &L::AR_SERVICE_INFO,
     {{"Op", &L::AR_SERVICE_INFO_OP},
      {"Status", &L::AR_SERVICE_INFO_STATUS},
      {"Tag", &L::AR_SERVICE_INFO_TAG}}},
};

// The types the wire carries for each own field: ints are the IDs, counts, ports and the tag.
bool isIntField(const std::string& templ, const std::string& field) {
  // A pair missing from this list is expected to be AR_CHAR, so a new int field needs an entry
  // here as well as in the table. The template name is part of the key because the same field name
  // can differ in type: Type is an int in attribute_set_request but text in process_info.
  static const std::vector<std::pair<std::string, std::string>> ints = {
      {"kill_ID", "KillID"},
      {"process_info", "ID"},
      {"attribute_set_request", "Type"},
      {"message", "ID"},
      {"message", "Response"},
      {"message", "Destination"},
      {"message_admin", "ID"},
      {"message_ack", "ID"},
      {"kill_notification", "ID"},
      {"lock_response", "Owner"},
      {"lock_listing", "Components"},
      {"register_service", "Size"},
      {"register_service", "Block"},
      {"register_service", "Port"},
      {"broker_result", "Port"},
      {"get_services", "Components"},
  };
  for (const auto& p : ints)
    if (p.first == templ && p.second == field) return true;
  return false;
}

}  // namespace

TEST(KorvalLanguage, EveryTemplateAndFieldHasItsWireID) {
  arKorvalOSLanguage l;
  // Together with the dictionary's own count, this catches a template that was added on one side
  // only; the loop below visits just the rows of the table.
  ASSERT_EQ(templates.size(), 21u);
  EXPECT_EQ(l.getDictionary()->numberTemplates(), 21);
  // These four fields lead every template, which is why a template's own fields start at 4.
  EXPECT_EQ(l.AR_KORVAL_USER, 0);
  EXPECT_EQ(l.AR_KORVAL_CONTEXT, 1);
  EXPECT_EQ(l.AR_KORVAL_AUTH, 2);
  EXPECT_EQ(l.AR_KORVAL_MATCH, 3);
  for (size_t id = 0; id < templates.size(); ++id) {
    const TemplateRow& row = templates[id];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(l.*row.id, static_cast<int>(id));
    arDataTemplate* t = l.find(static_cast<int>(id));
    // Fatal, because the checks after it dereference t.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getName(), row.name);
    // Catches a field the table doesn't know, which the lookups by name below would miss.
    // lock_response, with three own fields, must report 7.
    EXPECT_EQ(t->getNumberAttributes(), static_cast<int>(4 + row.fields.size()));
    EXPECT_EQ(t->getAttributeID("korval_user"), 0);
    EXPECT_EQ(t->getAttributeID("korval_context"), 1);
    EXPECT_EQ(t->getAttributeID("korval_auth"), 2);
    EXPECT_EQ(t->getAttributeID("korval_match"), 3);
    EXPECT_EQ(t->getAttributeType("korval_match"), AR_INT);
    for (size_t k = 0; k < row.fields.size(); ++k) {
      SCOPED_TRACE(row.fields[k].name);
      // The ID is checked twice, by name through the template and through the language member, as
      // a record filled by member would otherwise put its data in the wrong field.
      EXPECT_EQ(t->getAttributeID(row.fields[k].name), static_cast<int>(4 + k));
      EXPECT_EQ(l.*row.fields[k].member, static_cast<int>(4 + k));
      EXPECT_EQ(t->getAttributeType(row.fields[k].name),
                isIntField(row.name, row.fields[k].name) ? AR_INT : AR_CHAR);
    }
  }
}

TEST(KorvalLanguage, MultiIntFieldsRoundTripThroughTheBinaryForm) {
  arKorvalOSLanguage l;
  arStructuredData out(l.find(l.AR_REGISTER_SERVICE));
  // The two arrays differ in length, so a dimension mixed up between the fields would show after
  // unpacking.
  const int block[2] = {4700, 200};
  const int ports[3] = {4701, 4702, 4703};
  const int tag = 77;
  ASSERT_TRUE(out.dataIn(l.AR_REGISTER_SERVICE_BLOCK, block, AR_INT, 2));
  ASSERT_TRUE(out.dataIn(l.AR_REGISTER_SERVICE_PORT, ports, AR_INT, 3));
  ASSERT_TRUE(out.dataIn(l.AR_KORVAL_MATCH, &tag, AR_INT, 1));
  ASSERT_TRUE(out.dataInString(l.AR_REGISTER_SERVICE_TAG, "KVH_MASTER_x/ann"));
  // The size is taken only once the fields are filled, since the buffer has to hold the record
  // with its data.
  std::vector<char> wire(static_cast<size_t>(out.size()));
  ASSERT_TRUE(out.pack(wire.data()));
  // A second record of the same template, so the values read below can only have come from the
  // wire bytes.
  arStructuredData in(l.find(l.AR_REGISTER_SERVICE));
  ASSERT_TRUE(in.unpack(wire.data(), static_cast<int>(wire.size())));
  EXPECT_EQ(in.getDataDimension(l.AR_REGISTER_SERVICE_BLOCK), 2);
  EXPECT_EQ(in.getDataDimension(l.AR_REGISTER_SERVICE_PORT), 3);
  // Starts at zero so that the check for 4703 can't pass on leftover memory. Looking at the last
  // element shows that the whole array was copied, not just its first int.
  int got[3] = {0, 0, 0};
  ASSERT_TRUE(in.dataOut(l.AR_REGISTER_SERVICE_PORT, got, AR_INT, 3));
  EXPECT_EQ(got[2], 4703);
  EXPECT_EQ(in.getDataInt(l.AR_KORVAL_MATCH), 77);
  EXPECT_EQ(in.getDataString(l.AR_REGISTER_SERVICE_TAG), "KVH_MASTER_x/ann");
}

// An independent peer reads the dictionary kvhserver sends and talks to it as a big-endian
// machine: the wire carries the same templates and fields as the language, in the same order.
TEST(KorvalLanguage, AnIndependentPeerReadsTheServersDictionary) {
  // The shell returns a nonzero status when python3 can't be run, and the test is then skipped
  // instead of failed.
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  // The name given here comes back in the peer's ack line, checked near the end. The server is a
  // local of the test, so it outlives the script that talks to it.
  arKVHServer server("central");
  const int port = startSomewhere(server);
  ASSERT_GT(port, 0);
  const std::string script = std::string(AMBREL_SOURCE_DIR) + "/tests/korval/kvh_protocol_peer.py";
  // The script's error output is merged into the pipe, so a Python traceback lands in lines and
  // upsets the line count instead of being lost. The quotes keep a source path with blanks in one
  // piece.
  FILE* peer = popen(("python3 '" + script + "' " + std::to_string(port) + " 2>&1").c_str(), "r");
  ASSERT_NE(peer, nullptr);
  std::vector<std::string> lines;
  char line[1024];
  // Reads until the script closes its output. A line of more than 1023 characters would arrive as
  // several entries and break the count below.
  while (fgets(line, sizeof(line), peer)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  // Waits for the script to end and returns its status, so a peer that printed every line but then
  // failed still fails the test.
  EXPECT_EQ(pclose(peer), 0);
  // One line for each template, then the ack and self lines: 21 + 2 = 23. Fatal, because the
  // checks below index into lines.
  ASSERT_EQ(lines.size(), templates.size() + 2);
  for (size_t id = 0; id < templates.size(); ++id) {
    // Rebuilds the peer's line from the same table, so for index 1 it is "1 kill_ID
    // korval_user,korval_context,korval_auth,korval_match,KillID".
    std::string expected = std::to_string(id) + " " + templates[id].name +
                           " korval_user,korval_context,korval_auth,korval_match";
    for (const Field& f : templates[id].fields) expected += std::string(",") + f.name;
    EXPECT_EQ(lines[id], expected);
  }
  EXPECT_EQ(lines[templates.size()], "ack 5 central");
  // The prefix "self 6 " is seven characters long, so the number that follows starts at offset 7.
  // Its value isn't fixed, only that it is above zero; atoi gives 0 for text that isn't a number,
  // which fails too.
  EXPECT_EQ(lines[templates.size() + 1].substr(0, 7), "self 6 ");
  EXPECT_GT(std::atoi(lines[templates.size() + 1].c_str() + 7), 0);
}
