#include "foundation/defaults.h"

#include "support/mutations.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace quillora;

TEST(Defaults, KeepsEveryValueTypeApartAcrossReload) {
    test::TempFolder folder;
    const auto path = folder.filePath("config/Defaults.json");
    const auto date = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    {
        Defaults defaults(path);
        defaults.set("Bool", true);
        defaults.set("Int", 42);
        defaults.set("Double", 0.5);
        defaults.set("String", QString("true"));
        defaults.set("Data", QByteArray("\x00\x01\xff", 3));
        defaults.set("Date", date);
        defaults.set("Null", QVariant::fromValue(nullptr));
        defaults.set("Array", QVariantList{1, QString("a"), false});
        defaults.set("Dict", QVariantMap{{"x", 1.5}, {"y", QVariantList{}}});
        defaults.set("PearlCalibration.usb/mic-1", QString("slash and dot"));
        EXPECT_TRUE(defaults.lastError().isEmpty());
    }
    Defaults reloaded(path);
    EXPECT_EQ(reloaded.boolValue("Bool"), true);
    EXPECT_EQ(reloaded.integerValue("Int"), 42);
    EXPECT_EQ(reloaded.doubleValue("Double"), 0.5);
    EXPECT_EQ(reloaded.stringValue("String"), QString("true"));
    EXPECT_EQ(reloaded.boolValue("String"), std::nullopt) << "a string never reads as a bool";
    EXPECT_EQ(reloaded.dataValue("Data"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reloaded.dateValue("Date"), date);
    EXPECT_TRUE(reloaded.contains("Null"));
    EXPECT_EQ(reloaded.value("Null").typeId(), QMetaType::Nullptr);
    EXPECT_EQ(reloaded.value("Array"), (QVariantList{qint64(1), QString("a"), false}));
    EXPECT_EQ(reloaded.dictionaryValue("Dict")->value("x"), 1.5);
    EXPECT_EQ(reloaded.stringValue("PearlCalibration.usb/mic-1"), QString("slash and dot"));
    EXPECT_FALSE(reloaded.contains("Missing"));
}

TEST(Defaults, IntegersReadAsDoublesButNotTheOtherWay) {
    auto defaults = Defaults::inMemory();
    defaults->set("I", 3);
    defaults->set("D", 3.0);
    EXPECT_EQ(defaults->doubleValue("I"), 3.0);
    EXPECT_EQ(defaults->integerValue("D"), std::nullopt);
}

TEST(Defaults, SignalsEachChangeAndRemovalOfAPresentKeyOnly) {
    auto defaults = Defaults::inMemory();
    QSignalSpy spy(defaults.get(), &Defaults::changed);
    defaults->set("A", 1);
    defaults->remove("A");
    defaults->remove("A");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), "A");
}

// Files the store cannot read: each is kept aside with its bytes, and writes go to a new file.
TEST(Defaults, AFileItCannotReadIsSetAsideAndNeverWrittenOver) {
    const std::vector<std::pair<const char*, QByteArray>> damaged{
        {"not JSON", "{not json"}, {"an array", "[1, 2]"}, {"empty", ""}, {"a folder", {}}};
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        test::TempFolder folder;
        const auto path = folder.filePath("Defaults.json");
        if (std::string_view(name) == "a folder") {
            ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        Defaults defaults(path);
        EXPECT_TRUE(defaults.keys().isEmpty());
        const QStringList aside = QDir(folder.path()).entryList({"Defaults.json.damaged-*"}, QDir::AllEntries);
        ASSERT_EQ(aside.size(), 1);
        // Said to the user later, so it is kept: why, and where the file went.
        ASSERT_TRUE(defaults.unreadable().has_value());
        EXPECT_EQ(defaults.unreadable()->keptAs, folder.filePath(aside[0]));
        EXPECT_FALSE(defaults.unreadable()->reason.isEmpty());
        if (std::string_view(name) == "a folder") {
            EXPECT_TRUE(QFileInfo::exists(folder.filePath(aside[0]) + "/inside"));
        } else {
            QFile kept(folder.filePath(aside[0]));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), bytes);
        }
        defaults.set("K", QString("v"));
        EXPECT_TRUE(defaults.lastError().isEmpty());
        EXPECT_EQ(Defaults(path).stringValue("K"), QString("v"));
        EXPECT_EQ(Defaults(path).unreadable(), std::nullopt);
    }
}

// A read-only store reads a good file and leaves a good or a damaged one exactly as it was.
TEST(Defaults, AReadOnlyStoreNeverTouchesItsFile) {
    for (const QByteArray& bytes : {QByteArray(R"({"Speech.languages": ["de"]})"), QByteArray("{not json")}) {
        SCOPED_TRACE(bytes.toStdString());
        test::TempFolder folder;
        const auto path = folder.filePath("Defaults.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        auto defaults = Defaults::readOnly(path);
        EXPECT_EQ(defaults->contains("Speech.languages"), bytes.startsWith("{\""));
        defaults->set("K", QString("v"));
        EXPECT_EQ(defaults->stringValue("K"), QString("v"));
        defaults.reset();
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"Defaults.json"});
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
}

// A save killed between linking its finished copy and renaming it leaves "Defaults.json.XXXXXX";
// the store that owns the settings removes such copies, a read-only one leaves the folder alone.
TEST(Defaults, TheOwningStoreRemovesCopiesAKilledSaveLeftBehind) {
    test::TempFolder folder;
    const auto path = folder.filePath("Defaults.json");
    const QStringList others{"Defaults.json", "Defaults.json.damaged-20261217-090000", "Defaults.json.abc",
                             "Defaults.json.abc-12", "Other.json.AbC123"};
    for (const QString& name : others + QStringList{"Defaults.json.AbC123", "Defaults.json.zz99YY"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"K": "v"})");
    }
    const auto listed = [&] {
        auto names = QDir(folder.path()).entryList(QDir::Files);
        names.sort();
        return names;
    };
    const QStringList before = listed();
    (void)Defaults::readOnly(path);
    EXPECT_EQ(listed(), before);
    const Defaults defaults(path);
    EXPECT_TRUE(defaults.contains("K"));
    QStringList expected = others;
    expected.sort();
    EXPECT_EQ(listed(), expected);
}

TEST(Defaults, AFileItCanNeitherReadNorMoveIsNotReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::TempFolder folder;
    const auto path = folder.filePath("Defaults.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"Kept": {"t": "string", "v": "mine"}})");
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
    ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        Defaults defaults(path);
        defaults.set("K", QString("v"));
        EXPECT_FALSE(defaults.lastError().isEmpty());
        EXPECT_EQ(defaults.stringValue("K"), QString("v"));
    }
    ASSERT_TRUE(
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(Defaults(path).stringValue("Kept"), QString("mine"));
}

TEST(Defaults, KeepsEntriesItCannotDecodeAsTheyWereThroughOtherWrites) {
    test::TempFolder folder;
    const auto path = folder.filePath("Defaults.json");
    const QByteArray stored = R"({"Future": {"t": "colour", "v": "#ff0000"},)"
                              R"("Wrong": {"t": "bool", "v": "yes"},)"
                              R"("Nested": {"t": "array", "v": [{"t": "int", "v": "1"}, {"t": "set", "v": []}]},)"
                              R"("Gone": {"t": "uuid", "v": "x"},)"
                              R"("Replaced": {"t": "uuid", "v": "y"},)"
                              R"("Plain": {"t": "int", "v": "7"}})";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
    file.close();
    {
        Defaults defaults(path);
        EXPECT_EQ(defaults.value("Future").typeId(), QMetaType::Nullptr);
        EXPECT_EQ(defaults.boolValue("Wrong"), std::nullopt);
        EXPECT_EQ(defaults.integerValue("Plain"), 7);
        defaults.set("Other", true);
        defaults.set("Replaced", QString("mine"));
        defaults.remove("Gone");
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const auto object = QJsonDocument::fromJson(written.readAll()).object();
    const auto original = QJsonDocument::fromJson(stored).object();
    for (const char* key : {"Future", "Wrong", "Nested"}) EXPECT_EQ(object[key], original[key]) << key;
    EXPECT_FALSE(object.contains("Gone"));
    EXPECT_EQ(Defaults(path).stringValue("Replaced"), QString("mine"));
    EXPECT_EQ(Defaults(path).boolValue("Other"), true);
}

// The settings file is the user's to edit: damaged, it reads as values or is set aside, and the
// store keeps working.
TEST(Defaults, DamagedFilesReadAsValuesOrAreSetAside) {
    test::TempFolder folder;
    const auto path = folder.filePath("Defaults.json");
    {
        Defaults defaults(path);
        defaults.set("Flag", true);
        defaults.set("Count", 42);
        defaults.set("Ratio", 0.5);
        defaults.set("Name", QString("Ana"));
        defaults.set("Blob", QByteArray("\x01\x02", 2));
        defaults.set("When", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        defaults.set("List", QVariantList{1, QString("two"), QVariantMap{{"three", 3.0}}});
        defaults.set("Map", QVariantMap{{"a", QVariantList{true, false}}, {"b", QVariant::fromValue(nullptr)}});
    }
    const std::string fixture = test::readFile(path.toStdString());
    test::forEachMutation(
        fixture, [](test::Mutator& m, const std::string& text) { return m.json(text); },
        [&](const std::string& bytes) {
            for (const QString& aside : QDir(folder.path()).entryList({"Defaults.json.damaged-*"}))
                QFile::remove(folder.filePath(aside));
            test::writeFile(path.toStdString(), bytes);
            Defaults defaults(path);
            for (const QString& key : defaults.keys()) {
                (void)defaults.value(key);
                (void)defaults.stringArrayValue(key);
                (void)defaults.dictionaryValue(key);
                (void)defaults.doubleValue(key);
            }
            defaults.set("Written", true);
            EXPECT_EQ(Defaults(path).boolValue("Written"), true);
        },
        test::mutationCount(300));
}

TEST(Defaults, ASettingReadsItsFallbackUntilAValueOfItsTypeIsStored) {
    const Setting<double> intensity{"Intensity", 1};
    const Setting<QStringList> order{"Order"};
    const auto defaults = Defaults::inMemory();
    EXPECT_EQ(defaults->read(intensity), 1);
    EXPECT_EQ(defaults->stored(intensity), std::nullopt);
    defaults->set("Intensity", QString("2"));
    EXPECT_EQ(defaults->read(intensity), 1) << "text is no double";
    EXPECT_TRUE(defaults->contains(intensity));
    defaults->write(intensity, 0.5);
    EXPECT_EQ(defaults->read(intensity), 0.5);
    defaults->write(order, QStringList{"b", "a"});
    EXPECT_EQ(defaults->arrayValue("Order"), (QVariantList{QString("b"), QString("a")}))
        << "a list is stored as an array";
    EXPECT_EQ(defaults->read(order), (QStringList{"b", "a"}));
    defaults->remove(order);
    EXPECT_FALSE(defaults->contains("Order"));
}

TEST(Defaults, ASettingFamilyNamesOneSettingPerName) {
    const SettingFamily<QByteArray> calibration{"PearlCalibration."};
    EXPECT_EQ(calibration("usb/mic-1").key, QString("PearlCalibration.usb/mic-1"));
    EXPECT_TRUE(calibration.holds("PearlCalibration.x"));
    EXPECT_FALSE(calibration.holds("PearlCalibrationOrder"));
}
