// Builds the cluster protocol's templates in their wire order.
#include "arKorvalOSLanguage.h"

// The shared constructor runs before the language appends a template's own fields, so these four
// are fields one to four of each record and the own fields start at the fifth. Changing this list
// or its order moves the fields of all 21 records, so client and server must change together.
arKorvalTemplate::arKorvalTemplate(const std::string& name) : arDataTemplate(name) {
  add("korval_user", AR_CHAR);
  add("korval_context", AR_CHAR);
  add("korval_auth", AR_CHAR);
  add("korval_match", AR_INT);
}

// The members are built in the order of their declaration, but that does not decide the wire
// order; the body does. For each template it first appends the fields, then hands the template's
// address to the dictionary, and keeps the IDs that both return. Moving one of these calls changes
// the protocol, even though everything still compiles.
arKorvalOSLanguage::arKorvalOSLanguage()
    : _connectionAck("connection_ack"),
      _killID("kill_ID"),
      _processInfo("process_info"),
      _attributeGetRequest("attribute_get_request"),
      _attributeGetResponse("attribute_get_response"),
      _attributeSetRequest("attribute_set_request"),
      _message("message"),
      _messageAdmin("message_admin"),
      _messageAck("message_ack"),
      _killNotification("kill_notification"),
      _lockRequest("lock_request"),
      _lockRelease("lock_release"),
      _lockResponse("lock_response"),
      _lockListing("lock_listing"),
      _lockNotification("lock_notification"),
      _registerService("register_service"),
      _requestService("request_service"),
      _brokerResult("broker_result"),
      _getServices("get_services"),
      _serviceRelease("service_release"),
      _serviceInfo("service_info") {
  // One template is asked on behalf of all 21. That works because they share the constructor that
  // adds these four fields first and in the same order.
  AR_KORVAL_USER = _connectionAck.getAttributeID("korval_user");
  AR_KORVAL_CONTEXT = _connectionAck.getAttributeID("korval_context");
  AR_KORVAL_AUTH = _connectionAck.getAttributeID("korval_auth");
  AR_KORVAL_MATCH = _connectionAck.getAttributeID("korval_match");

  AR_CONNECTION_ACK_LABEL = _connectionAck.add("Label", AR_CHAR);
  AR_CONNECTION_ACK = _dictionary.add(&_connectionAck);

  AR_KILL_ID_KILLID = _killID.add("KillID", AR_INT);
  AR_KILL_ID = _dictionary.add(&_killID);

  // A field name can stand at different places: after the four common fields, Type is the fifth
  // here and ID the sixth, whereas in message ID is the fifth. So a field's constant fits its own
  // template only.
  AR_PROCESS_INFO_TYPE = _processInfo.add("Type", AR_CHAR);
  AR_PROCESS_INFO_ID = _processInfo.add("ID", AR_INT);
  AR_PROCESS_INFO_LABEL = _processInfo.add("Label", AR_CHAR);
  AR_PROCESS_INFO = _dictionary.add(&_processInfo);

  AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE = _attributeGetRequest.add("Attribute", AR_CHAR);
  AR_ATTRIBUTE_GET_REQUEST_TYPE = _attributeGetRequest.add("Type", AR_CHAR);
  AR_ATTRIBUTE_GET_REQUEST = _dictionary.add(&_attributeGetRequest);

  AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE = _attributeGetResponse.add("Attribute", AR_CHAR);
  AR_ATTRIBUTE_GET_RESPONSE_VALUE = _attributeGetResponse.add("Value", AR_CHAR);
  AR_ATTRIBUTE_GET_RESPONSE = _dictionary.add(&_attributeGetResponse);

  // Type is a number here but text in attribute_get_request, so the two cannot be written or read
  // in the same way.
  AR_ATTRIBUTE_SET_REQUEST_TYPE = _attributeSetRequest.add("Type", AR_INT);
  AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE = _attributeSetRequest.add("Attribute", AR_CHAR);
  AR_ATTRIBUTE_SET_REQUEST_VALUE = _attributeSetRequest.add("Value", AR_CHAR);
  AR_ATTRIBUTE_SET_REQUEST = _dictionary.add(&_attributeSetRequest);

  // No field here names the sender or its context: the common user and context fields carry those.
  AR_MESSAGE_ID = _message.add("ID", AR_INT);
  AR_MESSAGE_RESPONSE = _message.add("Response", AR_INT);
  AR_MESSAGE_TYPE = _message.add("Type", AR_CHAR);
  AR_MESSAGE_BODY = _message.add("Body", AR_CHAR);
  AR_MESSAGE_DESTINATION = _message.add("Destination", AR_INT);
  AR_MESSAGE = _dictionary.add(&_message);

  AR_MESSAGE_ADMIN_ID = _messageAdmin.add("ID", AR_INT);
  AR_MESSAGE_ADMIN_STATUS = _messageAdmin.add("Status", AR_CHAR);
  AR_MESSAGE_ADMIN_TYPE = _messageAdmin.add("Type", AR_CHAR);
  AR_MESSAGE_ADMIN_BODY = _messageAdmin.add("Body", AR_CHAR);
  AR_MESSAGE_ADMIN = _dictionary.add(&_messageAdmin);

  // The launch daemon waits for this record after it has offered a message: the Status
  // "KVH_SUCCESS" means that the started program claimed it, and any other text ends the wait
  // unclaimed.
  AR_MESSAGE_ACK_ID = _messageAck.add("ID", AR_INT);
  AR_MESSAGE_ACK_STATUS = _messageAck.add("Status", AR_CHAR);
  AR_MESSAGE_ACK = _dictionary.add(&_messageAck);

  AR_KILL_NOTIFICATION_ID = _killNotification.add("ID", AR_INT);
  AR_KILL_NOTIFICATION = _dictionary.add(&_killNotification);

  // lock_request, lock_release and lock_notification have the same layout, the common fields and
  // Name, so only the record ID tells them apart.
  AR_LOCK_REQUEST_NAME = _lockRequest.add("Name", AR_CHAR);
  AR_LOCK_REQUEST = _dictionary.add(&_lockRequest);

  AR_LOCK_RELEASE_NAME = _lockRelease.add("Name", AR_CHAR);
  AR_LOCK_RELEASE = _dictionary.add(&_lockRelease);

  AR_LOCK_RESPONSE_NAME = _lockResponse.add("Name", AR_CHAR);
  AR_LOCK_RESPONSE_STATUS = _lockResponse.add("Status", AR_CHAR);
  AR_LOCK_RESPONSE_OWNER = _lockResponse.add("Owner", AR_INT);
  AR_LOCK_RESPONSE = _dictionary.add(&_lockResponse);

  AR_LOCK_LISTING_LOCKS = _lockListing.add("Locks", AR_CHAR);
  AR_LOCK_LISTING_COMPUTERS = _lockListing.add("Computers", AR_CHAR);
  AR_LOCK_LISTING_COMPONENTS = _lockListing.add("Components", AR_INT);
  AR_LOCK_LISTING = _dictionary.add(&_lockListing);

  AR_LOCK_NOTIFICATION_NAME = _lockNotification.add("Name", AR_CHAR);
  AR_LOCK_NOTIFICATION = _dictionary.add(&_lockNotification);

  AR_REGISTER_SERVICE_STATUS = _registerService.add("Status", AR_CHAR);
  AR_REGISTER_SERVICE_TAG = _registerService.add("Tag", AR_CHAR);
  AR_REGISTER_SERVICE_NETWORKS = _registerService.add("Networks", AR_CHAR);
  AR_REGISTER_SERVICE_ADDRESSES = _registerService.add("Addresses", AR_CHAR);
  AR_REGISTER_SERVICE_SIZE = _registerService.add("Size", AR_INT);
  AR_REGISTER_SERVICE_COMPUTER = _registerService.add("Computer", AR_CHAR);
  AR_REGISTER_SERVICE_BLOCK = _registerService.add("Block", AR_INT);
  AR_REGISTER_SERVICE_PORT = _registerService.add("Port", AR_INT);
  AR_REGISTER_SERVICE = _dictionary.add(&_registerService);

  // Computer is the fifth field here but the tenth in register_service, where Status, Tag,
  // Networks, Addresses and Size come before it.
  AR_REQUEST_SERVICE_COMPUTER = _requestService.add("Computer", AR_CHAR);
  AR_REQUEST_SERVICE_TAG = _requestService.add("Tag", AR_CHAR);
  AR_REQUEST_SERVICE_NETWORKS = _requestService.add("Networks", AR_CHAR);
  AR_REQUEST_SERVICE_ASYNC = _requestService.add("Async", AR_CHAR);
  AR_REQUEST_SERVICE = _dictionary.add(&_requestService);

  AR_BROKER_RESULT_STATUS = _brokerResult.add("Status", AR_CHAR);
  AR_BROKER_RESULT_ADDRESS = _brokerResult.add("Address", AR_CHAR);
  AR_BROKER_RESULT_PORT = _brokerResult.add("Port", AR_INT);
  AR_BROKER_RESULT = _dictionary.add(&_brokerResult);

  AR_GET_SERVICES_SERVICES = _getServices.add("Services", AR_CHAR);
  AR_GET_SERVICES_TYPE = _getServices.add("Type", AR_CHAR);
  AR_GET_SERVICES_COMPUTERS = _getServices.add("Computers", AR_CHAR);
  AR_GET_SERVICES_COMPONENTS = _getServices.add("Components", AR_INT);
  AR_GET_SERVICES = _dictionary.add(&_getServices);

  AR_SERVICE_RELEASE_NAME = _serviceRelease.add("Name", AR_CHAR);
  AR_SERVICE_RELEASE_COMPUTER = _serviceRelease.add("Computer", AR_CHAR);
  AR_SERVICE_RELEASE = _dictionary.add(&_serviceRelease);

  // The last of the 21. A new template goes after it, so that the others keep their places, and
  // numberTemplates in the header must grow with it.
  AR_SERVICE_INFO_OP = _serviceInfo.add("Op", AR_CHAR);
  AR_SERVICE_INFO_STATUS = _serviceInfo.add("Status", AR_CHAR);
  AR_SERVICE_INFO_TAG = _serviceInfo.add("Tag", AR_CHAR);
  AR_SERVICE_INFO = _dictionary.add(&_serviceInfo);
}
