#include "design/keyboard_selection.h"

#include "support/fake_clock.h"

#include <QKeyEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Direction = KeyboardSelection::Direction;

QKeyEvent press(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int key = 0) {
    if (key == 0 && !text.isEmpty()) key = text.toUpper().at(0).unicode();
    return QKeyEvent(QEvent::KeyPress, key, modifiers, text);
}

class KeyboardSelectionTest : public ::testing::Test {
protected:
    void setNames(const QStringList& names) {
        std::vector<KeyboardSelection::Item> items;
        for (const auto& name : names) items.push_back({name, name});
        selection.setItems(items);
    }
    bool type(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const auto event = press(text, modifiers);
        return selection.keyPress(event);
    }
    [[nodiscard]] QString selected() const { return selection.selection().toString(); }

    test::FakeClock clock;
    KeyboardSelection selection{clock.clock()};
};

TEST_F(KeyboardSelectionTest, TypedPrefixesSelectWithinOneSecondAndStartAfresh) {
    setNames({QStringLiteral("Dictations"), QStringLiteral("Recordings"), QStringLiteral("Contexts")});
    EXPECT_TRUE(type(QStringLiteral("r")));
    EXPECT_EQ(selected(), QStringLiteral("Recordings"));
    clock.advance(0.5);
    EXPECT_TRUE(type(QStringLiteral("c")));
    EXPECT_EQ(selection.typed(), QStringLiteral("rc"));
    EXPECT_EQ(selected(), QStringLiteral("Recordings"));
    clock.advance(1.2);
    EXPECT_TRUE(type(QStringLiteral("c")));
    EXPECT_EQ(selected(), QStringLiteral("Contexts"));
}

TEST_F(KeyboardSelectionTest, ExactlyOneSecondStartsANewPrefix) {
    setNames({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    type(QStringLiteral("a"));
    clock.advance(1.0);
    type(QStringLiteral("b"));
    EXPECT_EQ(selection.typed(), QStringLiteral("b"));
    EXPECT_EQ(selected(), QStringLiteral("Beta"));
}

TEST_F(KeyboardSelectionTest, CaseAndDiacriticsAreIgnored) {
    setNames({QStringLiteral("Dictations"), QStringLiteral("Email")});
    type(QStringLiteral("é"));
    EXPECT_EQ(selected(), QStringLiteral("Email"));
    setNames({QStringLiteral("Dictations"), QStringLiteral("Été")});
    clock.advance(2);
    type(QStringLiteral("E"));
    EXPECT_EQ(selected(), QStringLiteral("Été"));
}

TEST_F(KeyboardSelectionTest, SpaceExtendsAPrefixButIsNotConsumedFirst) {
    setNames({QStringLiteral("New Jersey"), QStringLiteral("New York")});
    EXPECT_FALSE(type(QStringLiteral(" ")));
    for (const auto& key :
         {QStringLiteral("n"), QStringLiteral("e"), QStringLiteral("w"), QStringLiteral(" "), QStringLiteral("y")}) {
        EXPECT_TRUE(type(key));
        clock.advance(0.2);
    }
    EXPECT_EQ(selected(), QStringLiteral("New York"));
}

TEST_F(KeyboardSelectionTest, CommandKeysPassThroughAndLeaveThePrefix) {
    setNames({QStringLiteral("Files"), QStringLiteral("Apps")});
    EXPECT_FALSE(type(QStringLiteral("f"), Qt::ControlModifier));
    EXPECT_FALSE(type(QStringLiteral("a"), Qt::AltModifier));
    EXPECT_FALSE(type(QStringLiteral("a"), Qt::MetaModifier));
    EXPECT_FALSE(type(QStringLiteral("-")));
    EXPECT_FALSE(type(QString()));
    EXPECT_EQ(selection.typed(), QString());
    EXPECT_FALSE(selection.selection().isValid());
    EXPECT_TRUE(type(QStringLiteral("A"), Qt::ShiftModifier));
    EXPECT_EQ(selected(), QStringLiteral("Apps"));
}

TEST_F(KeyboardSelectionTest, DigitsSelectByName) {
    setNames({QStringLiteral("1 Intro"), QStringLiteral("2 Body")});
    EXPECT_TRUE(type(QStringLiteral("2")));
    EXPECT_EQ(selected(), QStringLiteral("2 Body"));
}

TEST_F(KeyboardSelectionTest, EmptyItemsIgnoreArrowsAndStillConsumeLetters) {
    QSignalSpy changes(&selection, &KeyboardSelection::selectionChanged);
    selection.move(Direction::down);
    EXPECT_TRUE(type(QStringLiteral("x")));
    EXPECT_EQ(selection.typed(), QStringLiteral("x"));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(KeyboardSelectionTest, ArrowsMoveWithoutWrapping) {
    setNames({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    selection.setSelection(QStringLiteral("C"));
    selection.move(Direction::down);
    EXPECT_EQ(selected(), QStringLiteral("C"));
    selection.move(Direction::up);
    EXPECT_EQ(selected(), QStringLiteral("B"));
    selection.move(Direction::left);
    selection.move(Direction::right);
    EXPECT_EQ(selected(), QStringLiteral("B"));
    selection.setSelection(QStringLiteral("A"));
    selection.move(Direction::up);
    EXPECT_EQ(selected(), QStringLiteral("A"));
}

TEST_F(KeyboardSelectionTest, AStaleSelectionGoesToTheFirstItemOnAnyArrow) {
    for (auto direction : {Direction::up, Direction::down, Direction::left, Direction::right}) {
        setNames({QStringLiteral("A"), QStringLiteral("B")});
        selection.setSelection(QStringLiteral("deleted"));
        selection.move(direction);
        EXPECT_EQ(selected(), QStringLiteral("A"));
    }
}

TEST_F(KeyboardSelectionTest, MovesAndIgnoredKeysKeepTheTypingState) {
    setNames({QStringLiteral("Apple"), QStringLiteral("Apricot")});
    type(QStringLiteral("a"));
    clock.advance(0.9);
    selection.move(Direction::down);
    type(QStringLiteral("a"), Qt::ControlModifier);
    type(QStringLiteral("p"));
    EXPECT_EQ(selection.typed(), QStringLiteral("ap"));
}

}  // namespace
}  // namespace quillora
