// clsToolTip: registration, texts with a header, widths, margins, delays.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "clsToolTip.h"

namespace {

// The cast is not checked at run time: it relies on the tip window being a QLabel, and the result
// is of use only after Create.
QLabel* Tip(const clsToolTip& tips) { return static_cast<QLabel*>(tips.hWnd()); }

}  // namespace

TEST(clsToolTip, EdgeCases)
{
    // Destruction runs backwards: tips first, then the edits, the form last. The edits must go
    // before the form, which as their Qt parent would otherwise delete objects on the stack.
    QWidget form;
    QLineEdit first(&form);
    QLineEdit second(&form);
    QLineEdit third(&form);
    clsToolTip tips;

    // The steps share one clsToolTip and run in this order; each builds on the tools, texts and
    // widths left by those before it, so they cannot be moved about freely.
    struct Step {
        const char* what;
        // The lambdas capture by reference and run only in the loop at the end, not while the
        // table is built.
        std::function<bool()> holds;
    } steps[] = {
        {"AddTool before Create is refused", [&] { return !tips.AddTool(&first, "x") && tips.ToolCount() == 0; }},
        {"Create makes one tip window", [&] { return tips.Create(&form) && tips.Create(&form) && tips.hWnd(); }},
        {"no control is refused", [&] { return !tips.AddTool(nullptr, "x"); }},
        {"a control registers once", [&] { return tips.AddTool(&first, "one\r\ntwo") && !tips.AddTool(&first, "y"); }},
        {"CR LF shows two lines",
         [&] { return tips.ShowTipFor(&first, QPoint(5, 5)) && Tip(tips)->text() == "one\ntwo"; }},
        {"no limit reads 65535",
         [&] {
             tips.SetMaxTipWidth(0);
             const bool zero = tips.MaxTipWidth() == 65535;
             // A negative width counts as no limit, just like 0.
             tips.SetMaxTipWidth(-7);
             return zero && tips.MaxTipWidth() == 65535;
         }},
        {"a long line wraps at the width",
         [&] {
             tips.SetMaxTipWidth(400);
             std::string words;
             // 80 words of 5 characters make 400 characters, far too many for 400 pixels, so the
             // label has to grow in height instead.
             for (int i = 0; i < 80; ++i) words += "word ";
             tips.SetToolText(&first, words);
             tips.ShowTipFor(&first, QPoint(5, 5));
             return tips.MaxTipWidth() == 400 && Tip(tips)->width() <= 400 + 10 && Tip(tips)->height() > 30;
         }},
        {"an empty text removes the tool",
         [&] {
             // The first edit is the only tool at this point, so removing it brings the count to
             // 0.
             tips.SetToolText(&first, "");
             return !tips.HasToolTip(&first) && tips.ToolCount() == 0;
         }},
        {"a text after the removal does not bring it back",
         [&] {
             tips.SetToolText(&first, "again");
             return !tips.HasToolTip(&first) && tips.ToolText(&first).empty();
         }},
        {"the header goes on top of tools added later only",
         [&] {
             tips.AddTool(&second, "before");
             // Set between the two AddTool calls: a text takes the header when it is registered,
             // so the second edit keeps its plain text and the third gets the header and CR LF in
             // front.
             tips.SetToolTipHeader("Head");
             tips.AddTool(&third, "after");
             return tips.ToolTipHeaderShow() && tips.ToolText(&second) == "before" &&
                    tips.ToolText(&third) == "Head\r\nafter";
         }},
        {"margin 4 reads 0 and writes nothing",
         [&] {
             // Margin 1 is written first, so that a write to 4 that landed on one of its
             // neighbours could be noticed.
             tips.SetMargin(1, 6);
             tips.SetMargin(4, 9);
             return tips.Margin(4) == 0 && tips.Margin(1) == 6 && tips.Margin(0) == 0;
         }},
        {"delays: automatic sets the other three",
         [&] {
             // From 200 the others follow: 200 to the first appearance, ten times that (2000) for
             // staying up, a fifth (40) for showing again. An index 4 higher reads the same delay.
             tips.SetDelayTime(clsToolTip::TTDT_AUTOMATIC, 200);
             return tips.DelayTime(clsToolTip::TTDT_INITIAL) == 200 && tips.DelayTime(clsToolTip::TTDT_AUTOPOP) == 2000 &&
                    tips.DelayTime(clsToolTip::TTDT_RESHOW) == 40 && tips.DelayTime(4 + clsToolTip::TTDT_INITIAL) == 200;
         }},
        {"colours", [&] {
             tips.SetBackColor(Qt::yellow);
             tips.SetForeColor(Qt::blue);
             // The label's own palette is read as well, which shows that the colour reached the
             // window and was not merely stored.
             return tips.BackColor() == QColor(Qt::yellow) && tips.ForeColor() == QColor(Qt::blue) &&
                    Tip(tips)->palette().color(QPalette::Window) == QColor(Qt::yellow);
         }},
        {"a destroyed tool leaves the list", [&] {
             // Compared with the count before, since the second and third edits are still
             // registered.
             const int before = tips.ToolCount();
             { QLineEdit gone(&form); tips.AddTool(&gone, "x"); }
             // The edit went at the closing brace above without any call to remove it, so the tool
             // must have been dropped on its destruction.
             return tips.ToolCount() == before;
         }},
    };
    // EXPECT lets the later steps run after a failure, and the text tells which step it was.
    for (Step& step : steps) EXPECT_TRUE(step.holds()) << step.what;
}

TEST(clsToolTip, ReadsNothingWithoutAWindow)
{
    // Create is never called. The readers must then give empty values: the width reads 0, for
    // instance, and not the 65535 that means no limit.
    clsToolTip tips;
    QWidget w;
    EXPECT_EQ(0, tips.ToolCount());
    EXPECT_EQ(0, tips.MaxTipWidth());
    EXPECT_FALSE(tips.HasToolTip(&w));
    EXPECT_EQ("", tips.ToolText(&w));
    EXPECT_FALSE(tips.BackColor().isValid());
}
