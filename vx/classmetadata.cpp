/*
 * Out-of-line virtual destructors for both class-description types.
 */
#include "vx/classmetadata.h"

ClassMetaData::~ClassMetaData() = default;
ConcreteClassMetaData::~ConcreteClassMetaData() = default;
