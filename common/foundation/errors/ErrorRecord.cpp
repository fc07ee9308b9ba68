/*
 * Raises errors as QAVError exceptions that own their record; the three-argument form builds one,
 * leaving the help fields and Line at their defaults.
 */
#include "ErrorRecord.h"

#include <utility>

QAVError::QAVError(ErrorRecord record) : m_record(std::move(record)) {}

void RaiseError(int32_t number, const std::string& source, const std::string& description) {
    ErrorRecord record;
    record.Number = number;
    record.Source = source;
    record.Description = description;
    throw QAVError(std::move(record));
}

void RaiseError(const ErrorRecord& record) { throw QAVError(record); }
