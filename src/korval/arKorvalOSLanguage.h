// The cluster protocol: 21 record templates in one fixed order, each opening with the user,
// context, auth and match fields. Client and central server build this same language, so the
// record IDs and field order on the wire agree without any run-time look-up by name.
#pragma once

#include "arDataTemplate.h"
#include "arLanguage.h"

// A record template that already holds the four common fields when its constructor returns. It
// adds no data members to arDataTemplate, so the dictionary can take it by its base address.
class arKorvalTemplate : public arDataTemplate {
 public:
  explicit arKorvalTemplate(const std::string& name);
};

// Owns the templates and publishes their IDs, which are all a caller needs: the launch daemon
// passes AR_MESSAGE_ACK to choose a record and AR_MESSAGE_ACK_STATUS to read its field.
class arKorvalOSLanguage : public arLanguage {
 public:
  arKorvalOSLanguage();
  ~arKorvalOSLanguage() override = default;
  // The dictionary was given the addresses of this object's own templates, so a member-wise copy
  // could end up pointing into the original.
  arKorvalOSLanguage(const arKorvalOSLanguage&) = delete;
  arKorvalOSLanguage& operator=(const arKorvalOSLanguage&) = delete;

  // Kept by hand: it must equal the number of _dictionary.add calls in the constructor.
  enum { numberTemplates = 21 };

 private:
  // Held by value, so that the addresses given to the dictionary stay valid while the language is
  // in use; a container that moves its elements would break them.
  arKorvalTemplate _connectionAck;
  arKorvalTemplate _killID;
  arKorvalTemplate _processInfo;
  arKorvalTemplate _attributeGetRequest;
  arKorvalTemplate _attributeGetResponse;
  arKorvalTemplate _attributeSetRequest;
  arKorvalTemplate _message;
  arKorvalTemplate _messageAdmin;
  arKorvalTemplate _messageAck;
  arKorvalTemplate _killNotification;
  arKorvalTemplate _lockRequest;
  arKorvalTemplate _lockRelease;
  arKorvalTemplate _lockResponse;
  arKorvalTemplate _lockListing;
  arKorvalTemplate _lockNotification;
  arKorvalTemplate _registerService;
  arKorvalTemplate _requestService;
  arKorvalTemplate _brokerResult;
  arKorvalTemplate _getServices;
  arKorvalTemplate _serviceRelease;
  arKorvalTemplate _serviceInfo;

 public:
  // These four fit a record of any of the templates, while each field ID below fits one template.
  // None is const, since the constructor's body assigns them; nothing should change them after
  // that.
  int AR_KORVAL_USER;
  int AR_KORVAL_CONTEXT;
  int AR_KORVAL_AUTH;
  int AR_KORVAL_MATCH;

  // In each group the first ID is the record's, returned by the dictionary, and the rest are its
  // fields', returned by the template. Both kinds are int, so the compiler does not notice one
  // used for the other.
  int AR_CONNECTION_ACK;
  int AR_CONNECTION_ACK_LABEL;

  int AR_KILL_ID;
  int AR_KILL_ID_KILLID;

  int AR_PROCESS_INFO;
  int AR_PROCESS_INFO_TYPE;
  int AR_PROCESS_INFO_ID;
  int AR_PROCESS_INFO_LABEL;

  int AR_ATTRIBUTE_GET_REQUEST;
  int AR_ATTRIBUTE_GET_REQUEST_ATTRIBUTE;
  int AR_ATTRIBUTE_GET_REQUEST_TYPE;

  int AR_ATTRIBUTE_GET_RESPONSE;
  int AR_ATTRIBUTE_GET_RESPONSE_ATTRIBUTE;
  int AR_ATTRIBUTE_GET_RESPONSE_VALUE;

  int AR_ATTRIBUTE_SET_REQUEST;
  int AR_ATTRIBUTE_SET_REQUEST_TYPE;
  int AR_ATTRIBUTE_SET_REQUEST_ATTRIBUTE;
  int AR_ATTRIBUTE_SET_REQUEST_VALUE;

  int AR_MESSAGE;
  int AR_MESSAGE_ID;
  int AR_MESSAGE_RESPONSE;
  int AR_MESSAGE_TYPE;
  int AR_MESSAGE_BODY;
  int AR_MESSAGE_DESTINATION;

  int AR_MESSAGE_ADMIN;
  int AR_MESSAGE_ADMIN_ID;
  int AR_MESSAGE_ADMIN_STATUS;
  int AR_MESSAGE_ADMIN_TYPE;
  int AR_MESSAGE_ADMIN_BODY;

  int AR_MESSAGE_ACK;
  int AR_MESSAGE_ACK_ID;
  int AR_MESSAGE_ACK_STATUS;

  int AR_KILL_NOTIFICATION;
  int AR_KILL_NOTIFICATION_ID;

  int AR_LOCK_REQUEST;
  int AR_LOCK_REQUEST_NAME;

  int AR_LOCK_RELEASE;
  int AR_LOCK_RELEASE_NAME;

  int AR_LOCK_RESPONSE;
  int AR_LOCK_RESPONSE_NAME;
  int AR_LOCK_RESPONSE_STATUS;
  int AR_LOCK_RESPONSE_OWNER;

  int AR_LOCK_LISTING;
  int AR_LOCK_LISTING_LOCKS;
  int AR_LOCK_LISTING_COMPUTERS;
  int AR_LOCK_LISTING_COMPONENTS;

  int AR_LOCK_NOTIFICATION;
  int AR_LOCK_NOTIFICATION_NAME;

  int AR_REGISTER_SERVICE;
  int AR_REGISTER_SERVICE_STATUS;
  int AR_REGISTER_SERVICE_TAG;
  int AR_REGISTER_SERVICE_NETWORKS;
  int AR_REGISTER_SERVICE_ADDRESSES;
  int AR_REGISTER_SERVICE_SIZE;
  int AR_REGISTER_SERVICE_COMPUTER;
  int AR_REGISTER_SERVICE_BLOCK;
  int AR_REGISTER_SERVICE_PORT;

  int AR_REQUEST_SERVICE;
  int AR_REQUEST_SERVICE_COMPUTER;
  int AR_REQUEST_SERVICE_TAG;
  int AR_REQUEST_SERVICE_NETWORKS;
  int AR_REQUEST_SERVICE_ASYNC;

  int AR_BROKER_RESULT;
  int AR_BROKER_RESULT_STATUS;
  int AR_BROKER_RESULT_ADDRESS;
  int AR_BROKER_RESULT_PORT;

  int AR_GET_SERVICES;
  int AR_GET_SERVICES_SERVICES;
  int AR_GET_SERVICES_TYPE;
  int AR_GET_SERVICES_COMPUTERS;
  int AR_GET_SERVICES_COMPONENTS;

  int AR_SERVICE_RELEASE;
  int AR_SERVICE_RELEASE_NAME;
  int AR_SERVICE_RELEASE_COMPUTER;

  int AR_SERVICE_INFO;
  int AR_SERVICE_INFO_OP;
  int AR_SERVICE_INFO_STATUS;
  int AR_SERVICE_INFO_TAG;
};
