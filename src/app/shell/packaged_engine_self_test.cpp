#include "app/shell/packaged_engine_self_test.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "kit/models/model_files.h"
#include "kit/recognition/gpu_lease.h"
#include "kit/recognition/speech_languages.h"
#include "kit/recognition/spoken_number.h"
#include "speech/qwen_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace quillora::PackagedEngineSelfTest {

namespace {

qsizetype flagPosition(const QStringList& arguments) { return arguments.indexOf(QString::fromLatin1(flag)); }

QStringList argumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

bool countFits(const QStringList& arguments) {
    const qsizetype position = flagPosition(arguments);
    return position >= 0 && (arguments.size() == position + 3 || arguments.size() == position + 4);
}

int fail(QString* failureLine, const QString& description) {
    if (failureLine) *failureLine = QStringLiteral("Packaged engine verification failed: ") + description;
    return failed;
}

// Which file a check without downloads stopped at: the plain "no such file" says nothing of a file
// that is there but damaged.
QString preparationFailure(const ModelFiles& files, const ModelSpec& spec, const ModelError& error,
                           const QString& support) {
    if (!isNoSuchFile(error)) return errorDescription(error, support);
    if (const auto list = files.files(spec)) {
        for (const ModelFile& file : *list) {
            if (!QFileInfo::exists(QDir(files.directory()).filePath(file.name)))
                return QStringLiteral("The model file %1 is missing. Open Quillora to download the model.")
                    .arg(file.name);
            const auto valid = ModelDownload::valid(file, files.directory(), {});
            if (valid && !*valid)
                return QStringLiteral(
                           "The model file %1 is damaged: its contents don’t match the model’s list. Open "
                           "Quillora to download the model again.")
                    .arg(file.name);
        }
    }
    return errorDescription(error, support);
}

// Replaces a file whole; a device or pipe already at the path (/dev/null, /dev/stdout, a FIFO) is
// written in place instead, since putting a file in its stead would break it for everyone.
std::optional<QString> writeResult(const QString& output, const QByteArray& encoded) {
    const QFileInfo target(output);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        QFile file(output);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(encoded) != encoded.size())
            return file.errorString();
        return std::nullopt;
    }
    QSaveFile file(output);
    // Unbuffered, so a disk too full for the result fails here rather than leaving an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(encoded) != encoded.size() ||
        !file.commit())
        return file.errorString();
    return std::nullopt;
}

}  // namespace

bool requested(int argc, char** argv) { return flagPosition(argumentList(argc, argv)) >= 0; }

QCoro::Task<int> run(QStringList arguments, Setup setup, QString* failureLine) {
    if (!countFits(arguments)) co_return wrongArguments;
    const qsizetype position = flagPosition(arguments);
    const QString audio = QFileInfo(arguments[position + 1]).absoluteFilePath();
    const QString output = QFileInfo(arguments[position + 2]).absoluteFilePath();
    // Read, never written: the check runs beside the application and must leave its settings alone.
    const auto defaults =
        Defaults::readOnly(setup.defaultsFile.isEmpty() ? Defaults::standardFilePath() : setup.defaultsFile);

    QList<Language> languages;
    if (arguments.size() == position + 4) {
        const QString asked = arguments[position + 3];
        const Language language = Language::fromStored(asked);
        // A mistyped name would otherwise pass through as an unknown code.
        if (!language.isSupported())
            co_return fail(failureLine, QStringLiteral("“%1” isn’t a language Quillora recognises.").arg(asked));
        languages.append(language);
    } else {
        languages = SpeechLanguages::chosen(*defaults);
    }

    ModelDownload::Options options;
    options.settings = ModelDeliverySettings::read(*defaults);
    const QString support = options.settings.supportAddress;

    ModelFiles speechFiles(setup.speech, setup.root, setup.delivery, options);
    const auto prepared = co_await speechFiles.prepare(false);
    if (!prepared)
        co_return fail(failureLine, preparationFailure(speechFiles, setup.speech, prepared.error(), support));

    QwenEngine engine(GPULease::shared());
    const auto loaded = co_await engine.load(speechFiles.directory());
    if (!loaded) co_return fail(failureLine, errorDescription(loaded.error(), support));
    engine.writeNumbersAsDigits(SpokenNumber::isOn(*defaults));

    if (const auto own = SpeechLanguages::ownModelLanguage(languages)) {
        ModelFiles adapterFiles(setup.armenianAdapter, setup.root, setup.delivery, options);
        const auto ready = co_await adapterFiles.prepare(false);
        if (!ready)
            co_return fail(failureLine,
                           preparationFailure(adapterFiles, setup.armenianAdapter, ready.error(), support));
        const auto attached = co_await engine.attachAdapter(*own, adapterFiles.directory());
        if (!attached) co_return fail(failureLine, errorDescription(attached.error(), support));
    }

    const auto recognition = co_await engine.transcribe(audio, QString(), languages);
    if (!recognition) co_return fail(failureLine, errorDescription(recognition.error(), support));

    const QByteArray encoded = recognition->encoded();
    if (const auto problem = writeResult(output, encoded))
        co_return fail(failureLine, QStringLiteral("The result couldn’t be written: %1").arg(*problem));
    co_return written;
}

int verifyPackagedEngine(int argc, char** argv) {
    const QStringList arguments = argumentList(argc, argv);
    if (!countFits(arguments)) return wrongArguments;

    Diagnostics::installJournalOnlyHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillora"));

    int status = failed;
    QString failureLine;
    const auto finish = [&status](int answer) {
        status = answer;
        QCoreApplication::exit(answer);
    };
    // Started inside the loop, so an answer that comes at once still ends it.
    QTimer::singleShot(0, &app, [&] { run(arguments, Setup{}, &failureLine).then(finish); });
    QCoreApplication::exec();
    if (!failureLine.isEmpty()) {
        const QByteArray line = failureLine.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    }
    return status;
}

}  // namespace quillora::PackagedEngineSelfTest
