#include "kit/models/model_download.h"
#include "kit/models/model_test_files.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

namespace quillora {
namespace {

using test::modelFile;
using test::writeFile;

QByteArray rawAttribute(const QString& folder) {
    QByteArray value(4096, '\0');
    const ssize_t size = ::getxattr(QFile::encodeName(folder).constData(), "user.app.travun.quillora.verified",
                                    value.data(), size_t(value.size()));
    return size < 0 ? QByteArray() : value.left(size);
}

void setRawAttribute(const QString& folder, const QByteArray& value) {
    ASSERT_EQ(::setxattr(QFile::encodeName(folder).constData(), "user.app.travun.quillora.verified", value.constData(),
                         size_t(value.size()), 0),
              0);
}

// Moves the file's modification time on, as `touch` does.
void touch(const QString& path) {
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    struct utimbuf times {
        info.st_atime, info.st_mtime + 10
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

class ModelFileVerification : public ::testing::Test {
protected:
    test::TempFolder folder;
    const QByteArray contents = test::patterned(10000);
    const ModelFile file = modelFile("model.safetensors", contents);
    QString path() const { return folder.filePath(file.name); }
};

TEST_F(ModelFileVerification, LocationRefusesNamesThatLeaveTheFolder) {
    const struct {
        const char* name;
        bool accepted;
    } cases[] = {{"model.safetensors", true},
                 {".hidden", true},
                 {"a..b", true},
                 {"..", false},
                 {".", false},
                 {"a/b", false},
                 {"../x", false},
                 {"/abs", false}};
    for (const auto& c : cases) {
        const auto location = ModelDownload::location({c.name, 1, "ab"}, folder.path());
        EXPECT_EQ(location.has_value(), c.accepted) << c.name;
        if (location) {
            EXPECT_EQ(*location, folder.filePath(c.name));
        } else {
            EXPECT_EQ(std::get<FileError>(location.error()).code, FileError::Code::readInvalidFileName);
        }
    }
    const auto refused = ModelDownload::valid({"../x", 1, "ab"}, folder.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<FileError>(refused.error()).code, FileError::Code::readInvalidFileName);
}

TEST_F(ModelFileVerification, AGoodFileIsStampedInTheFoldersAttribute) {
    writeFile(path(), contents);
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), true);

    const QJsonObject table = QJsonDocument::fromJson(rawAttribute(folder.path())).object();
    ASSERT_EQ(table.size(), 1);
    const QStringList fields = table.value(file.name).toString().split(' ');
    ASSERT_EQ(fields.size(), 5);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(fields[0], file.sha256);
    EXPECT_EQ(fields[1], QString::number(info.st_size));
    EXPECT_EQ(fields[2], QString::number(info.st_ino));
    EXPECT_EQ(fields[3], QStringLiteral("%1.%2").arg(info.st_mtim.tv_sec).arg(info.st_mtim.tv_nsec));
    EXPECT_EQ(fields[4], QStringLiteral("%1.%2").arg(info.st_ctim.tv_sec).arg(info.st_ctim.tv_nsec));
    EXPECT_EQ(ModelDownload::stamps(folder.path()).at(file.name), table.value(file.name).toString());
}

TEST_F(ModelFileVerification, AStampedFileIsNeverReadAgain) {
    // The stamp carries a digest the contents do not have: only a check that reads nothing accepts it.
    writeFile(path(), contents);
    const ModelFile claimed{file.name, file.size, QString(64, QLatin1Char('0'))};
    ModelDownload::record(*ModelDownload::stamp(path(), claimed.sha256), file.name, folder.path());
    EXPECT_EQ(ModelDownload::valid(claimed, folder.path()), true);
}

TEST_F(ModelFileVerification, TouchingOrCopyingAFileForcesANewHash) {
    const ModelFile claimed{file.name, file.size, QString(64, QLatin1Char('0'))};
    const std::function<void()> changes[] = {
        [&] { touch(path()); },
        [&] {
            QFile::copy(path(), path() + ".copy");
            QFile::remove(path());
            QFile::rename(path() + ".copy", path());
        },
    };
    for (const auto& change : changes) {
        writeFile(path(), contents);
        ModelDownload::record(*ModelDownload::stamp(path(), claimed.sha256), file.name, folder.path());
        ASSERT_EQ(ModelDownload::valid(claimed, folder.path()), true);
        change();
        EXPECT_EQ(ModelDownload::valid(claimed, folder.path()), false);
        // The real digest matches after the hash, and a fresh stamp replaces the old one.
        const QString before = ModelDownload::stamps(folder.path()).at(file.name);
        EXPECT_EQ(ModelDownload::valid(file, folder.path()), true);
        EXPECT_NE(ModelDownload::stamps(folder.path()).at(file.name), before);
        EXPECT_EQ(ModelDownload::stamps(folder.path()).at(file.name), *ModelDownload::stamp(path(), file.sha256));
    }
}

TEST_F(ModelFileVerification, ADifferentExpectedDigestMakesTheStampStale) {
    writeFile(path(), contents);
    ASSERT_EQ(ModelDownload::valid(file, folder.path()), true);
    const ModelFile upper{file.name, file.size, file.sha256.toUpper()};
    EXPECT_EQ(ModelDownload::valid(upper, folder.path()), false);
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), true);
}

TEST_F(ModelFileVerification, SymbolicLinksAreHashedButNeverStamped) {
    writeFile(folder.filePath("target"), contents);
    ASSERT_TRUE(QFile::link(folder.filePath("target"), path()));
    EXPECT_FALSE(ModelDownload::stamp(path(), file.sha256));
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), true);
    EXPECT_TRUE(ModelDownload::stamps(folder.path()).empty());
}

TEST_F(ModelFileVerification, MissingWrongSizedAndDamagedFilesAreNotValidAndChangeNothing) {
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), false);
    QByteArray shorter = contents;
    shorter.chop(1);
    writeFile(path(), shorter);
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), false);
    QByteArray damaged = contents;
    damaged[5] = char(damaged[5] ^ 1);
    writeFile(path(), damaged);
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), false);
    EXPECT_TRUE(rawAttribute(folder.path()).isEmpty());
    EXPECT_EQ(test::readFile(path()), damaged);
    // A folder under the name has no size to match.
    QFile::remove(path());
    QDir().mkpath(path());
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), false);
}

TEST_F(ModelFileVerification, ACorruptAttributeReadsAsAnEmptyTable) {
    writeFile(path(), contents);
    for (const QByteArray& corrupt :
         {QByteArray("[1,2]"), QByteArray("\xff\x00not json", 10), QByteArray(R"({"a":1})")}) {
        setRawAttribute(folder.path(), corrupt);
        EXPECT_TRUE(ModelDownload::stamps(folder.path()).empty());
    }
    EXPECT_EQ(ModelDownload::valid(file, folder.path()), true);
    const auto table = ModelDownload::stamps(folder.path());
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.begin()->first, file.name);
}

TEST_F(ModelFileVerification, CancellingAHashRecordsNothing) {
    const QByteArray big = test::patterned(ModelDownload::hashChunk + 10);
    const ModelFile large = modelFile("big.safetensors", big);
    writeFile(folder.filePath(large.name), big);
    std::stop_source stop;
    stop.request_stop();
    const auto result = ModelDownload::valid(large, folder.path(), stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_TRUE(isCancellation(result.error()));
    EXPECT_TRUE(ModelDownload::stamps(folder.path()).empty());
}

TEST_F(ModelFileVerification, HashingMatchesAcrossChunkBoundaries) {
    const qsizetype chunk = qsizetype(ModelDownload::hashChunk);
    for (qsizetype size : {qsizetype(0), qsizetype(1), chunk - 1, chunk, chunk + 1}) {
        const QByteArray bytes = test::patterned(size, 'k');
        writeFile(folder.filePath("h"), bytes);
        EXPECT_EQ(ModelDownload::sha256(folder.filePath("h")), test::digestOf(bytes)) << size;
    }
}

TEST_F(ModelFileVerification, PublishingReplacesTheTargetAndStampsIt) {
    writeFile(path(), "old contents");
    writeFile(folder.filePath("staging/" + file.name), contents);
    ASSERT_TRUE(ModelDownload::publish(file, folder.filePath("staging/" + file.name), folder.path()));
    EXPECT_EQ(test::readFile(path()), contents);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("staging/" + file.name)));
    EXPECT_EQ(ModelDownload::stamps(folder.path()).at(file.name), *ModelDownload::stamp(path(), file.sha256));
}

TEST_F(ModelFileVerification, RemovingUnlistedWeightsSparesListedAndOtherFiles) {
    for (const char* name : {"keep.safetensors", "drop.safetensors", "config.json", "sub/keep.safetensors",
                             "sub/notes.txt", "x.SAFETENSORS"})
        writeFile(folder.filePath(name), "x");
    ModelDownload::removeUnlisted({{"keep.safetensors", 1, "ab"}}, folder.path());
    EXPECT_EQ(test::entries(folder.path()), (QStringList{"config.json", "keep.safetensors", "sub", "x.SAFETENSORS"}));
    EXPECT_EQ(test::entries(folder.filePath("sub")), QStringList{"notes.txt"});

    ModelDownload::removeUnlisted({}, folder.path());
    EXPECT_EQ(test::entries(folder.path()), (QStringList{"config.json", "sub", "x.SAFETENSORS"}));
}

}  // namespace
}  // namespace quillora
