#include "RegistrySettingsModule.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "ISplitter.h"
#include "RegistryKeys.h"
#include "cRegistry.h"

namespace RegistrySettingsModule {

namespace {

cRegistry UserReg(const std::string& subKey) {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_CURRENT_USER);
    reg.SectionKey(std::string(RegistryKeys::UserSettings) + subKey);
    reg.ValueType(Reg::REG_SZ);
    return reg;
}

// The number a whole stored text spells (blanks around it allowed), if any.
std::optional<double> Numeric(const cRegistry::Variant& value) {
    if (const auto* number = std::get_if<int32_t>(&value)) return *number;
    if (const auto* small = std::get_if<int16_t>(&value)) return *small;
    const auto* text = std::get_if<std::string>(&value);
    if (!text) return std::nullopt;
    const auto first = text->find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::string trimmed = text->substr(first, text->find_last_not_of(' ') - first + 1);
    char* end = nullptr;
    const double parsed = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size() || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// Yes/no texts: a first letter y, t, a or p is true, n, f or d false; a number is true
// when not 0; anything else false; an empty text the fallback.
bool YesNo(const cRegistry::Variant& value, bool fallback) {
    const std::string text = cRegistry::ToText(value);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return fallback;
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[first])));
    if (c == 'y' || c == 't' || c == 'a' || c == 'p') return true;
    if (c == 'n' || c == 'f' || c == 'd') return false;
    const auto number = Numeric(value);
    return number && *number != 0;
}

int Pixels(double value) { return static_cast<int>(std::lround(value)); }

cRegistry::Variant Read(cRegistry& reg, const char* name) {
    reg.ValueKey(name);
    return reg.Value();
}

void Write(cRegistry& reg, const char* name, const std::string& text) {
    reg.ValueKey(name);
    reg.Value(text);
}

// The shortest text that reads back as the same number.
std::string NumberText(float value) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, written.ptr);
}

QSize ScreenSize(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize();
}

}  // namespace

bool LoadWindowPos(QWidget* window, const std::string& subKey, bool positionOnly) {
    bool found = true;
    try {
        cRegistry reg = UserReg(subKey);
        reg.Default(std::string());
        // Worked out on the client rectangle and applied at once, so that a window frame
        // does not shift the window from one start to the next.
        QRect rect = window->geometry();
        if (!positionOnly) {
            if (const auto width = Numeric(Read(reg, RegistryKeys::Width))) rect.setWidth(Pixels(*width));
            else found = false;
            if (const auto height = Numeric(Read(reg, RegistryKeys::Height))) rect.setHeight(Pixels(*height));
            else found = false;
        }
        const QSize screen = ScreenSize(window);
        if (const auto left = Numeric(Read(reg, RegistryKeys::Left))) {
            rect.moveLeft(Pixels(*left));
        } else {
            rect.moveLeft((screen.width() - rect.width()) / 2);
            found = false;
        }
        if (const auto top = Numeric(Read(reg, RegistryKeys::Top))) {
            rect.moveTop(Pixels(*top));
        } else {
            rect.moveTop((screen.height() - rect.height()) / 2);
            found = false;
        }
        window->setGeometry(rect);
        if (YesNo(Read(reg, RegistryKeys::Maximized), false))
            window->setWindowState(window->windowState() | Qt::WindowMaximized);
        return found;
    } catch (...) {
        Globals::HandleError("Util.LoadWindowPos", false);
        return false;
    }
}

void SaveWindowPos(QWidget* window, const std::string& subKey, bool positionOnly) {
    try {
        cRegistry reg = UserReg(subKey);
        // The restored rectangle, also while the window is maximized or minimized.
        QRect normal = window->normalGeometry();
        if (!normal.isValid()) normal = window->geometry();
        Write(reg, RegistryKeys::Left, std::to_string(normal.x()));
        Write(reg, RegistryKeys::Top, std::to_string(normal.y()));
        if (!positionOnly) {
            Write(reg, RegistryKeys::Width, std::to_string(normal.width()));
            Write(reg, RegistryKeys::Height, std::to_string(normal.height()));
        }
        const Qt::WindowStates state = window->windowState();
        bool maximized;
        if (window->isVisible()) maximized = !(state & Qt::WindowMinimized) && (state & Qt::WindowMaximized);
        else maximized = (state & Qt::WindowMaximized) != 0;  // it would come back maximized
        Write(reg, RegistryKeys::Maximized, maximized ? "True" : "False");
    } catch (...) {
        Globals::HandleError("Util.SaveWindowPos", false);
    }
}

void LoadSplitterPos(const std::string& valueName, ISplitter& splitter, const std::string& subKey) {
    try {
        cRegistry reg = UserReg(subKey);
        reg.ValueKey(valueName);
        const cRegistry::Variant value = reg.Value();
        const auto position = Numeric(value);
        if (!position) return;
        // A stored position the splitter cannot take (a smaller screen, a
        // changed minimum) is pulled into its range rather than refused at
        // every start.
        const float stored = static_cast<float>(*position);
        const float allowed = splitter.ClampVirtual(stored);
        if (allowed != stored)
            Globals::LogMessage("Splitter position " + NumberText(stored) + " of \"" + valueName +
                                "\" is out of range, using " + NumberText(allowed));
        splitter.PositionVirtual(allowed);
    } catch (...) {
        Globals::HandleError("RegistrySettings.LoadSplitterPos", false);
    }
}

void SaveSplitterPos(const std::string& valueName, const ISplitter& splitter, const std::string& subKey) {
    try {
        cRegistry reg = UserReg(subKey);
        reg.ValueKey(valueName);
        reg.Value(NumberText(splitter.PositionVirtual()));
    } catch (...) {
        Globals::HandleError("RegistrySettings.SaveSplitterPos", false);
    }
}

}  // namespace RegistrySettingsModule
