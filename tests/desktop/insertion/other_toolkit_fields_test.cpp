#include "../accessibility/accessibility_suite.h"
#include "desktop/insertion/insertion_fields.h"
#include "desktop/insertion/system_accessibility_focus.h"
#include "desktop/insertion/text_insertion.h"
#include "foundation/diagnostics.h"
#include "support/log_capture.h"
#include "support/other_toolkit_fixture.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// A field of another toolkit counts characters where the insertion counts UTF-16 units; every
// offset is converted through the text before it, also far into a long document.
class OtherToolkitFields : public test::AccessibilitySuite {
protected:
    static void SetUpTestSuite() {
        AccessibilitySuite::SetUpTestSuite();
        if (s_fixture && s_fixture->isRunning()) s_other = std::make_unique<test::OtherToolkitApp>(*s_fixture);
    }
    static void TearDownTestSuite() {
        s_other.reset();
        AccessibilitySuite::TearDownTestSuite();
    }
    void SetUp() override {
        AccessibilitySuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(s_other && s_other->isRunning()) << "the other toolkit's application did not start";
        fields = std::make_shared<InsertionFields>(std::make_shared<SystemAccessibilityFocus>(bus()));
    }

    // 25,000 characters, every fiftieth of them outside the Basic Multilingual Plane.
    static QString document() {
        QString text;
        for (int i = 0; i < characters; ++i) {
            if (i % 50 == 49)
                text += QStringLiteral("😀");
            else
                text += QChar(i % 7 == 6 ? u' ' : char16_t(u'a' + i % 26));
        }
        return text;
    }
    // The UTF-16 offset of a character offset of the document.
    static qint64 units(qint64 characterOffset) { return characterOffset + characterOffset / 50; }

    std::optional<InsertionTarget> captureAt(qint64 caret) {
        s_other->setCaret(caret);
        s_other->focus();
        std::optional<InsertionTarget> target;
        eventually([&] {
            const auto captured = fields->captureNow();
            if (captured) target = *captured;
            return captured && captured->application.pid == qint32(s_other->pid());
        });
        return target;
    }

    static constexpr int characters = 25000;
    static inline std::unique_ptr<test::OtherToolkitApp> s_other;
    std::shared_ptr<InsertionFields> fields;
};

TEST_F(OtherToolkitFields, ALongDocumentIsReadAroundACaretAnywhereInIt) {
    const QString text = document();
    ASSERT_EQ(text.size(), units(characters));
    ASSERT_TRUE(s_other->setText(text));
    for (const qint64 caret : {qint64(characters), qint64(21000), qint64(20001), qint64(3)}) {
        SCOPED_TRACE(caret);
        const auto target = captureAt(caret);
        ASSERT_TRUE(target) << "the capture failed";
        const auto at = units(caret);
        EXPECT_EQ(target->selection, (TextRange{at, 0}));
        EXPECT_EQ(fields->stateNow(*target), (FieldState{text.size(), TextRange{at, 0}}));
        const auto from = std::max<qint64>(0, at - 40);
        EXPECT_EQ(fields->anchorsNow(*target), (EditWatcherAnchors{text.mid(from, at - from), text.mid(at, 40), at}));
        EXPECT_EQ(fields->textNow(*target, at, 0, 400),
                  text.mid(std::max<qint64>(0, at - 400), at < 400 ? at + 400 : 800));
    }
}

TEST_F(OtherToolkitFields, APasteAtTheEndOfALongDocumentIsSentAndConfirmed) {
    const QString text = document();
    ASSERT_TRUE(s_other->setText(text));
    const auto target = captureAt(characters);
    ASSERT_TRUE(target);
    const QString transcript = QStringLiteral(" héllo 😀 again");
    auto environment = PasteEnvironment::system();
    environment.fields = fields;
    environment.trusted = [] { return s_bus->isTrusted(); };
    environment.confirmation.settle = 0.05;
    // The keys stand for the application's own paste: it inserts at its caret.
    environment.postPaste = [&](PasteKeys) { return s_other->type(transcript); };
    TextInsertion engine(environment);
    test::LogCapture timing(Diagnostics::timing().categoryName());
    std::optional<InsertionOutcome> outcome;
    test::runTask(engine.insert(transcript, *target, std::nullopt, [] { return true; }), outcome);
    EXPECT_EQ(outcome, InsertionOutcome::pasteSent());
    ASSERT_TRUE(eventually([&] { return !engine.isRestoring(); }, 15000));
    EXPECT_EQ(s_other->value().text, text + transcript);
    bool confirmed = false;
    for (const auto& m : timing.messages()) confirmed = confirmed || m.text.startsWith(QStringLiteral("paste read "));
    EXPECT_TRUE(confirmed);
}

}  // namespace
}  // namespace quillora
