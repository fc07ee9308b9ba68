/*
 * Checks a reference that finds its owner by asking a connected handler, so that a child can reach
 * its parent without owning it. Object runs the handler, which fills in an ObjectRef; with no
 * answer it reports and returns null. ObjectIfAlive gives the same answer but stays quiet when the
 * owner has gone. A handler stays connected only as long as its Connection object lives, so the
 * tests keep that object in a variable.
 */
#include <gtest/gtest.h>

#include "ReportCapture.h"
#include "WeakEventReference.h"

namespace {
// A parent as the connection handlers build them: it answers for its own
// reference and hands that reference to its children.
struct Parent : QAVObject {
    // Must be declared before m_ReferenceEvents, whose initialiser uses it. Members are destroyed
    // in reverse order, so the connection ends before the parent lets go of the reference.
    std::shared_ptr<WeakEventReference> m_Reference = WeakEventReference::Create();
    // The handler captures a plain this, since a shared pointer stored here would make the parent
    // keep itself alive. That is sound because the connection is a member and ends with the
    // parent. The parent must be held by a shared_ptr, or lock() yields null.
    WeakEventReference::Connection m_ReferenceEvents =
        m_Reference->ConnectGetReference([this](ObjectRef& obj) { obj = weak_from_this().lock(); });
};

// Owns the reference object and not the parent, so the reference can still be asked after the
// parent has gone.
struct Child : QAVObject {
    std::shared_ptr<WeakEventReference> ParentReference;
};

// Expects exactly one report in the whole capture, so an extra report from an earlier call fails
// the check too. The count is tested first, which keeps Reports()[0] within range.
bool ReportsNullObject(const ReportCapture& reports) {
    return reports.Count() == 1 && reports.Reports()[0].find("WeakEventReference: Object is Null") != std::string::npos;
}
}  // namespace

TEST(WeakEventReference, ResolvesToTheOwnerWithoutKeepingItAlive) {
    ReportCapture reports;
    auto parent = std::make_shared<Parent>();
    auto child = std::make_shared<Child>();
    child->ParentReference = parent->m_Reference;

    EXPECT_EQ(child->ParentReference->Object(), parent);
    EXPECT_EQ(reports.Count(), 0u);

    // Observes the parent without owning it, so it expires on reset only if nothing else, such as
    // the child, holds the parent.
    std::weak_ptr<Parent> watch = parent;
    parent.reset();
    EXPECT_TRUE(watch.expired()) << "the child's reference must not keep the parent alive";
    EXPECT_EQ(child->ParentReference->Object(), nullptr);
    EXPECT_TRUE(ReportsNullObject(reports));
}

TEST(WeakEventReference, UnansweredOrEmptyAnswersReportAndYieldNothing) {
    struct Case {
        const char* what;
        std::function<void(WeakEventReference&, WeakEventReference::Connection&)> setUp;
    };
    const Case cases[] = {
        {"no handler", [](WeakEventReference&, WeakEventReference::Connection&) {}},
        {"handler leaves obj empty",
         [](WeakEventReference& r, WeakEventReference::Connection& c) {
             c = r.ConnectGetReference([](ObjectRef&) {});
         }},
        {"owner disconnected",
         [](WeakEventReference& r, WeakEventReference::Connection& c) {
             // This handler would supply an object, so a null result can only come from the
             // Disconnect that follows.
             c = r.ConnectGetReference([](ObjectRef& obj) { obj = std::make_shared<QAVObject>(); });
             c.Disconnect();
         }},
    };
    for (const Case& c : cases) {
        ReportCapture reports;
        const auto reference = WeakEventReference::Create();
        // Lives outside setUp so that the handler is still connected when Object is called.
        WeakEventReference::Connection connection;
        c.setUp(*reference, connection);
        EXPECT_EQ(reference->Object(), nullptr) << c.what;
        EXPECT_TRUE(ReportsNullObject(reports)) << c.what;
    }
}

TEST(WeakEventReference, AHandlerFailureIsReportedUnderObject) {
    ReportCapture reports;
    const auto reference = WeakEventReference::Create();
    // The exception must not leave Object: the caller gets null, and the failure is reported with
    // Object named on its route.
    const auto connection = reference->ConnectGetReference([](ObjectRef&) { throw std::runtime_error("gone"); });
    EXPECT_EQ(reference->Object(), nullptr);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_NE(reports.Heading().find("via WeakEventReference.Object"), std::string::npos) << reports.Heading();
}

TEST(WeakEventReference, AnOldConnectionDoesNotCutANewerOne) {
    ReportCapture reports;
    const auto reference = WeakEventReference::Create();
    const auto target = std::make_shared<QAVObject>();
    {
        auto first = reference->ConnectGetReference([](ObjectRef&) {});
        auto second = reference->ConnectGetReference([target](ObjectRef& obj) { obj = target; });
        // Ends only the first registration. If it cleared whatever handler was current, Object
        // would find nobody to answer and return null instead of target.
        first.Disconnect();
        EXPECT_EQ(reference->Object(), target);
    }
    EXPECT_EQ(reference->Object(), nullptr);  // the second connection ended with its scope
    EXPECT_TRUE(ReportsNullObject(reports));
}

TEST(WeakEventReference, ObjectIfAliveAnswersNothingQuietlyOnceTheOwnerHasGone) {
    ReportCapture reports;
    auto parent = std::make_shared<Parent>();
    // Copies the shared_ptr, so the reference outlives the parent that created it.
    const auto reference = parent->m_Reference;
    EXPECT_EQ(reference->ObjectIfAlive(), parent);
    parent.reset();
    EXPECT_EQ(reference->ObjectIfAlive(), nullptr);
    EXPECT_EQ(reports.Count(), 0u);
}
