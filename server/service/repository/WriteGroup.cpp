#include "WriteGroup.h"

#include "GlobalsDatabase.h"
#include "RecordsToHeal.h"

WriteGroup::WriteGroup()
    : m_transaction(Globals::Database(), Jet::ScopedTransaction::Begin::AtFirstWrite), m_mark(PassRowWrites::Here()) {}

WriteGroup::~WriteGroup() { Rollback(); }

void WriteGroup::Commit() {
    m_transaction.Commit();
    m_open = false;
}

void WriteGroup::CommitOrRollback() {
    try {
        Commit();
    } catch (...) {
        Rollback();
    }
}

void WriteGroup::Rollback() {
    m_transaction.Rollback();
    if (!m_open) return;
    m_open = false;
    PassRowWrites::Undo(m_mark);
    // The group's rows of deployments went with it, while what the
    // workstation was sent stands.
    if (m_transaction.Began()) RecordsToHeal::RolledBack();
}
