#include "kit/models/model_spec.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/uuid_text.h"
#include "kit/models/model_download.h"
#include "kit/models/model_test_files.h"
#include "support/log_capture.h"
#include "support/mutations.h"
#include "support/temp_folder.h"
#include "support/umask_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace quillora {
namespace {

using test::writeFile;

TEST(ModelSpec, CatalogueNamesEveryRevisionAndItsPack) {
    const ModelSpec& speech = ModelSpec::speech();
    EXPECT_EQ(speech.assetPackID(), "modela8379a2e2f9e313c9292cdf1af4055ab56d50d55");
    EXPECT_EQ(speech.assetPackPath(), "models/qwen3-asr-1.7b-8bit/a8379a2e2f9e313c9292cdf1af4055ab56d50d55");
    ASSERT_EQ(ModelSpec::all().size(), 3u);
    EXPECT_EQ(ModelSpec::all()[0], speech);
    EXPECT_EQ(ModelSpec::all()[1], ModelSpec::language());
    EXPECT_EQ(ModelSpec::all()[2], ModelSpec::armenianAdapter());
    const auto& earlier = ModelSpec::armenianAdapter().earlier;
    ASSERT_EQ(earlier.size(), 2u);
    EXPECT_EQ(earlier[0].revision, "a194c5160c6acb1ad960ab747dabcad0e7d6b90b");
    EXPECT_EQ(earlier[1].manifest, "ArmenianAdapterFiles-dd0667e1");
    for (const ModelSpec& spec : ModelSpec::all()) EXPECT_FALSE(spec.pinned);
}

TEST(ModelSpec, OnlyArmenianGetsTheAdapter) {
    EXPECT_EQ(ModelSpec::adapter("hy"), ModelSpec::armenianAdapter());
    EXPECT_EQ(ModelSpec::recognizer("hy"), "qwen3-asr-1.7b-8bit+qwen3-asr-1.7b-armenian-adapter");
    for (const char* code : {"en", "HY", "hy-AM", "", "ru"}) {
        EXPECT_FALSE(ModelSpec::adapter(code)) << code;
        EXPECT_EQ(ModelSpec::recognizer(code), "qwen3-asr-1.7b-8bit") << code;
    }
}

TEST(ModelSpec, AddressesAndFoldersFollowTheLayout) {
    ModelDeliverySettings settings;
    settings.serverAddress = "https://example.test/base/";
    EXPECT_EQ(ModelSpec::language().host(settings), "https://example.test/base/models/qwen3-4b-instruct-2507-4bit");
    EXPECT_EQ(ModelSpec::speech().directory("/root"), "/root/Models/a8379a2e2f9e313c9292cdf1af4055ab56d50d55");
}

TEST(ModelSpec, ManifestDecodingIsAllOrNothing) {
    const struct {
        const char* json;
        std::int64_t bytes;
    } cases[] = {
        {R"([{"name":"a.safetensors","size":10,"sha256":"ab"},{"name":"b","size":5,"sha256":"cd","x":1}])", 15},
        {R"([])", 0},
        {R"([{"name":"a","size":10}])", 0},                  // no digest
        {R"([{"name":"a","size":"10","sha256":"ab"}])", 0},  // size as text
        {R"([{"name":"a","size":1.5,"sha256":"ab"}])", 0},   // not an integer
        {R"([{"name":7,"size":1,"sha256":"ab"}])", 0},
        {R"({"name":"a","size":1,"sha256":"ab"})", 0},  // not an array
        {R"([{"name":"a","size":8000000000,"sha256":"ab"}])", 8000000000},
        {"not json", 0},
    };
    test::TempFolder folder;
    for (const auto& c : cases) {
        writeFile(folder.filePath("Case.json"), c.json);
        ModelSpec spec{"f", "r", "Case", {}, std::nullopt};
        EXPECT_EQ(spec.bytes({folder.path()}), c.bytes) << c.json;
    }
}

TEST(ModelSpec, MissingManifestIsItsOwnErrorAndCountsZero) {
    test::TempFolder folder;
    ModelSpec spec{"f", "r", "Absent", {}, std::nullopt};
    EXPECT_EQ(spec.bytes({folder.path()}), 0);
    const auto files = spec.files({folder.path()});
    ASSERT_FALSE(files);
    EXPECT_EQ(std::get<ModelSpecError>(files.error()).manifest, "Absent");
    EXPECT_EQ(errorDescription(files.error(), {}), "Quillora’s Absent.json is missing. Reinstall Quillora.");
    spec.pinned = std::vector<ModelFile>{{"x", 3, "ab"}, {"y", 4, "cd"}};
    EXPECT_EQ(spec.bytes({folder.path()}), 7);
}

// No file lists ship yet: every model must report its manifest missing, never an empty list that
// would pass for complete files.
TEST(ModelSpec, AModelWithoutAShippedManifestIsNeverComplete) {
    for (const ModelSpec& spec : ModelSpec::all()) {
        EXPECT_FALSE(spec.files()) << spec.manifest.toStdString();
        EXPECT_EQ(spec.bytes(), 0) << spec.manifest.toStdString();
    }
}

TEST(ModelSpec, SizeShowsGigabytesWithOneDigit) {
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(displaySize(2'345'678'901).replace(QLocale::system().decimalPoint(), "."), "2.3 GB");
    EXPECT_TRUE(displaySize(0).endsWith(" GB"));
}

TEST(ModelSpec, TidyingKeepsCatalogueRevisionsAndWhatItDidNotMake) {
    test::TempFolder root;
    const QString models = root.filePath("Models");
    const auto& adapter = ModelSpec::armenianAdapter();
    writeFile(models + "/" + adapter.revision + "/adapters.safetensors", "a");
    writeFile(models + "/" + adapter.earlier[0].revision + "/adapters.safetensors", "b");
    writeFile(models + "/" + ModelSpec::speech().revision + ".partial/model.safetensors", "c");
    writeFile(models + "/.stray", "d");
    writeFile(models + "/" + ModelSpec::speech().revision + "/.partial/x", "e");
    writeFile(models + "/" + adapter.earlier[1].revision + "/.partial/x", "f");

    ModelSpec::tidyModels(root.path());

    QStringList kept{".stray", ModelSpec::speech().revision, adapter.earlier[0].revision, adapter.earlier[1].revision,
                     adapter.revision};
    kept.sort();
    EXPECT_EQ(test::entries(models), kept);
    EXPECT_TRUE(test::entries(models + "/" + ModelSpec::speech().revision).isEmpty());
    EXPECT_EQ(test::entries(models + "/" + adapter.earlier[1].revision), QStringList{".partial"});
}

// The models folder of a user who keeps other things beside the models, in the data root or
// reached through a link: only what the application made goes, and nothing behind a link.
TEST(ModelSpec, TidyingRemovesOnlyWhatTheApplicationMadeAndNothingThroughALink) {
    const QString speech = ModelSpec::speech().revision;
    const QString language = ModelSpec::language().revision;
    const QString retired = QString(40, u'7');
    const QString transfer = uuidText(QUuid::createUuid());
    const QStringList theirs{
        "README.md",       ".hidden",         "other-program", "outside-link", speech + ".partial-copy",
        QString(40, u'A'), transfer.toLower()};
    const struct {
        const char* name;
        bool linked;
    } cases[] = {{"a folder in the data root", false}, {"a linked folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder root, elsewhere;
        const QString models = c.linked ? elsewhere.filePath("Shared") : root.filePath("Models");
        if (c.linked) {
            ASSERT_TRUE(QDir().mkpath(models));
            ASSERT_TRUE(QFile::link(models, root.filePath("Models")));
        }
        const QString outside = elsewhere.filePath("outside");
        writeFile(outside + "/keep.bin", "outside");
        writeFile(models + "/README.md", "notes");
        writeFile(models + "/.hidden", "settings");
        writeFile(models + "/other-program/weights.bin", "theirs");
        writeFile(models + "/" + speech + ".partial-copy/x", "theirs too");
        writeFile(models + "/" + QString(40, u'A') + "/x", "not a revision's name");
        writeFile(models + "/" + transfer.toLower(), "not an id of ours");
        ASSERT_TRUE(QFile::link(outside, models + "/outside-link"));
        writeFile(models + "/" + speech + "/model.safetensors", "kept");
        writeFile(models + "/" + speech + ".partial/model.safetensors", "staged");
        writeFile(models + "/" + retired + "/model.safetensors", "retired revision");
        writeFile(models + "/" + transfer, "cut-off transfer");
        writeFile(models + "/" + speech + "/.partial/x", "staging left inside");
        // A current revision kept elsewhere: its inside is not reached through the link.
        writeFile(outside + "/language/.partial/x", "behind a link");
        ASSERT_TRUE(QFile::link(outside + "/language", models + "/" + language));
        // A link named as staging goes itself; what it names stays.
        ASSERT_TRUE(QFile::link(outside, models + "/" + language + ".partial"));
        // A folder that carries the application's verification stamps is its own, whatever its name.
        writeFile(models + "/Verified earlier/model.safetensors", "stamped");
        const bool stamped = ::setxattr(QFile::encodeName(models + "/Verified earlier").constData(),
                                        ModelDownload::stampAttribute, "{}", 2, 0) == 0;
        ASSERT_EQ(::chmod(QFile::encodeName(models).constData(), 0755), 0);

        test::LogCapture log(Diagnostics::models().categoryName());
        ModelSpec::tidyModels(root.path());
        QStringList removed;
        for (const auto& message : log.messages())
            if (message.text.startsWith(u"Removed ")) removed << message.text;
        removed.sort();

        QStringList expected = theirs;
        expected << speech << language;
        if (c.linked) expected << speech + ".partial" << retired << transfer << language + ".partial";
        if (c.linked || !stamped) expected << "Verified earlier";
        expected.sort();
        EXPECT_EQ(test::entries(models), expected);
        EXPECT_EQ(test::entries(outside), (QStringList{"keep.bin", "language"}));
        EXPECT_EQ(test::entries(outside + "/language"), QStringList{".partial"});
        EXPECT_EQ(test::entries(models + "/other-program"), QStringList{"weights.bin"});
        EXPECT_EQ(test::entries(models + "/" + speech),
                  c.linked ? (QStringList{".partial", "model.safetensors"}) : QStringList{"model.safetensors"});
        EXPECT_EQ(test::modeOf(QFile::encodeName(models).constData()), c.linked ? 0755 : 0700);
        QStringList said;
        if (!c.linked) {
            for (const QString& name :
                 {speech + ".partial", retired, transfer, language + ".partial", QString(".partial")})
                said << "Removed " + name + " from the models";
            if (stamped) said << "Removed Verified earlier from the models";
            said.sort();
        }
        EXPECT_EQ(removed, said);
    }
}

TEST(ModelSpec, TidyingCreatesAnEmptyModelsFolder) {
    test::TempFolder root;
    ModelSpec::tidyModels(root.path());
    EXPECT_TRUE(QFileInfo(root.filePath("Models")).isDir());
    EXPECT_TRUE(test::entries(root.filePath("Models")).isEmpty());
}

TEST(ModelDelivery, OnlyABooleanTrueChoosesPacks) {
    EXPECT_EQ(modelDelivery(QVariant()), ModelDelivery::cloudflare);
    EXPECT_EQ(modelDelivery(QVariant(false)), ModelDelivery::cloudflare);
    EXPECT_EQ(modelDelivery(QVariant(QStringLiteral("true"))), ModelDelivery::cloudflare);
    EXPECT_EQ(modelDelivery(QVariant(1)), ModelDelivery::cloudflare);
    EXPECT_EQ(modelDelivery(QVariant(true)), ModelDelivery::appleHosted);
    EXPECT_EQ(configuredModelDelivery(), ModelDelivery::cloudflare);
}

TEST(ModelDeliverySettings, AcceptsOnlyHttpsAddressesEndingInSlash) {
    const struct {
        QVariant stored;
        const char* expected;
    } cases[] = {
        {QVariant(), "https://models.travun.app/"},
        {QVariant(QStringLiteral("https://mirror.test/q/")), "https://mirror.test/q/"},
        {QVariant(QStringLiteral("https://mirror.test/q")), "https://models.travun.app/"},
        {QVariant(QStringLiteral("http://mirror.test/")), "https://models.travun.app/"},
        {QVariant(true), "https://models.travun.app/"},
    };
    for (const auto& c : cases) {
        auto defaults = Defaults::inMemory();
        if (c.stored.isValid()) defaults->set(ModelDeliverySettings::serverAddressKey, c.stored);
        EXPECT_EQ(ModelDeliverySettings::read(*defaults).serverAddress, c.expected);
    }
}

// A manifest is built in, but a test or a packager's folder can hold anything: a damaged one is a
// whole list or an error, and no listed name reaches outside the revision folder.
TEST(ModelSpec, DamagedManifestsDecodeWholeOrNotAtAll) {
    const std::string fixture = R"([{"name": "config.json", "size": 1684, "sha256": ")" + std::string(64, 'a') +
                                R"("}, {"name": "model.safetensors", "size": 2147483648, "sha256": ")" +
                                std::string(64, 'b') + R"("}])";
    test::TempFolder folder;
    test::forEachMutation(
        fixture, [](test::Mutator& m, const std::string& text) { return m.json(text); },
        [&](const std::string& bytes) {
            const auto files = decodeManifest(QByteArray::fromStdString(bytes));
            if (!files) return;
            for (const ModelFile& file : *files) {
                const auto location = ModelDownload::location(file, folder.path());
                if (!location) continue;
                EXPECT_EQ(QFileInfo(*location).absolutePath(), QDir(folder.path()).absolutePath())
                    << file.name.toStdString();
            }
        },
        test::mutationCount(500));
}

}  // namespace
}  // namespace quillora
