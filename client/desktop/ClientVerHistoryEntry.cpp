/*
 * Copies a history entry with all its fields into a new shared object.
 */
#include "ClientVerHistoryEntry.h"

#include <memory>

ObjectRef ClientVerHistoryEntry::Clone() const { return std::make_shared<ClientVerHistoryEntry>(*this); }
