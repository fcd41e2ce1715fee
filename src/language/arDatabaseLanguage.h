// The record language shared by every node database: six templates that build
// and reshape the node tree. Derived languages append their own templates, so
// these six always hold the template IDs 0 to 5.
#ifndef AR_DATABASE_LANGUAGE_H
#define AR_DATABASE_LANGUAGE_H

#include "arDataTemplate.h"
#include "arLanguage.h"

class arDatabaseLanguage : public arLanguage {
 public:
  arDatabaseLanguage();
  ~arDatabaseLanguage() override;
  arDatabaseLanguage(const arDatabaseLanguage&) = delete;
  arDatabaseLanguage& operator=(const arDatabaseLanguage&) = delete;

  // Template and field IDs, read by databases and nodes instead of literals.
  int AR_ERASE, AR_ERASE_ID;
  int AR_MAKE_NODE, AR_MAKE_NODE_PARENT_ID, AR_MAKE_NODE_ID, AR_MAKE_NODE_NAME, AR_MAKE_NODE_TYPE;
  int AR_NAME, AR_NAME_ID, AR_NAME_NAME, AR_NAME_INFO;
  int AR_INSERT, AR_INSERT_PARENT_ID, AR_INSERT_CHILD_ID, AR_INSERT_ID, AR_INSERT_NAME,
      AR_INSERT_TYPE;
  int AR_CUT, AR_CUT_ID;
  int AR_PERMUTE, AR_PERMUTE_PARENT_ID, AR_PERMUTE_CHILD_IDS;

 protected:
  arDataTemplate _erase;
  arDataTemplate _makeNode;
  arDataTemplate _nameNode;
  arDataTemplate _insertNode;
  arDataTemplate _cut;
  arDataTemplate _permute;
};

#endif
