#include "packaged_engine_self_test.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "kit/models/model_files.h"
#include "kit/recognition/gpu_lease.h"
#include "kit/recognition/speech_languages.h"
#include "kit/recognition/spoken_number.h"
#include "speech/qwen_engine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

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
    if (!prepared) co_return fail(failureLine, describe(prepared.error(), support));

    QwenEngine engine(GPULease::shared());
    const auto loaded = co_await engine.load(speechFiles.directory());
    if (!loaded) co_return fail(failureLine, describe(loaded.error(), support));
    engine.writeNumbersAsDigits(SpokenNumber::isOn(*defaults));

    if (const auto own = SpeechLanguages::ownModelLanguage(languages)) {
        ModelFiles adapterFiles(setup.armenianAdapter, setup.root, setup.delivery, options);
        const auto ready = co_await adapterFiles.prepare(false);
        if (!ready) co_return fail(failureLine, describe(ready.error(), support));
        const auto attached = co_await engine.attachAdapter(*own, adapterFiles.directory());
        if (!attached) co_return fail(failureLine, describe(attached.error(), support));
    }

    const auto recognition = co_await engine.transcribe(audio, QString(), languages);
    if (!recognition) co_return fail(failureLine, describe(recognition.error(), support));

    QSaveFile file(output);
    const QByteArray encoded = recognition->encoded();
    // Unbuffered, so a disk too full for the result fails here rather than leaving an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(encoded) != encoded.size() ||
        !file.commit())
        co_return fail(failureLine, QStringLiteral("The result couldn’t be written: %1").arg(file.errorString()));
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
