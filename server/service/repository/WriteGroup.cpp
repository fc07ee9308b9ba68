#include "WriteGroup.h"

#include "GlobalsDatabase.h"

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
}
