#pragma once
// Collects the error reports that the central handler makes while it lives:
// the process acts as a service whose activity-log writer is this collector,
// so nothing is shown and every report text is kept. Restores both on exit.

#include <string>
#include <vector>

#include "GlobalsState.h"
#include "ProgramHooks.h"

class ReportCapture {
public:
    ReportCapture() : m_serviceMode(Globals::ServiceMode()), m_previous(Globals::Hooks().AddLogEntry) {
        Globals::ServiceMode() = true;
        Globals::Hooks().AddLogEntry = [this](const std::string& text, int) { m_reports.push_back(text); };
    }
    ~ReportCapture() {
        Globals::ServiceMode() = m_serviceMode;
        Globals::Hooks().AddLogEntry = m_previous;
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    const std::vector<std::string>& Reports() const { return m_reports; }
    size_t Count() const { return m_reports.size(); }
    // The first line of report i ("Error 0x... from ... via ...").
    std::string Heading(size_t i = 0) const {
        const std::string& text = m_reports.at(i);
        return text.substr(0, text.find("\r\n"));
    }

private:
    bool m_serviceMode;
    decltype(Globals::Hooks().AddLogEntry) m_previous;
    std::vector<std::string> m_reports;
};
