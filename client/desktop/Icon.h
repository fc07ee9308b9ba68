#pragma once
// Icon: draws one of the desktop's stock icons at a fixed 32 x 32 pixels,
// whatever size its host gives it. IconType names the icon by the numbers
// the system has always used: 32512 the program's own icon, 32513 critical,
// 32514 question, 32515 warning, 32516 information; any other number draws
// nothing. Saved properties (PropertyBag): "IconType", default 32512, always
// written.

#include <QIcon>
#include <QWidget>

#include <cstdint>

class PropertyBag;

class Icon : public QWidget {
    Q_OBJECT
public:
    static constexpr int32_t kApplication = 32512;
    static constexpr int32_t kCritical = 32513;
    static constexpr int32_t kQuestion = 32514;
    static constexpr int32_t kWarning = 32515;
    static constexpr int32_t kInformation = 32516;
    static constexpr int kSize = 32;

    explicit Icon(QWidget* parent = nullptr);
    Icon(QWidget* parent, int32_t iconType);

    int32_t IconType() const { return m_iconType; }
    // An equal value changes nothing and repaints nothing.
    void SetIconType(int32_t value);

    void InitProperties();
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag) const;

    // The stock icon of an identifier; a null icon for an unknown one.
    static QIcon StockIcon(int32_t iconType);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int32_t m_iconType = 0;
    QIcon m_icon;
};
