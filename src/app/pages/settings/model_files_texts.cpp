#include "app/pages/settings/model_files_texts.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <cmath>
#include <memory>

namespace quillora {

QString fileSize(std::int64_t bytes) {
    // Whole kilobytes, one decimal for megabytes, two above, as file sizes are usually shown.
    const double magnitude = std::abs(double(bytes));
    const int precision = magnitude < 1e6 ? 0 : magnitude < 1e9 ? 1 : 2;
    const QLocale locale;
    QString text = locale.formattedDataSize(bytes, precision, QLocale::DataSizeSIFormat);
    // Trailing zeros of the fraction go: "2 GB", "2.4 GB".
    const QString point = locale.decimalPoint();
    const qsizetype at = text.indexOf(point);
    if (at >= 0) {
        qsizetype end = at + point.size();
        while (end < text.size() && text[end].isDigit()) ++end;
        qsizetype cut = end;
        while (cut > at + point.size() && text[cut - 1] == QLatin1Char('0')) --cut;
        if (cut == at + point.size()) cut = at;
        text.remove(cut, end - cut);
    }
    return text;
}

qint64 truncatedPercent(double progress) {
    if (!std::isfinite(progress)) return 0;
    return qint64(std::trunc(progress * 100));
}

QString percentText(double fraction) {
    const QLocale locale;
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray name = locale.language() == QLocale::C ? QByteArray("en_US") : locale.name().toUtf8();
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(icu::Locale(name.constData()), status));
    if (U_FAILURE(status) || !format) return QString::number(std::lround(fraction * 100)) + QLatin1Char('%');
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(fraction, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

namespace ModelFilesTexts {

std::optional<QString> updateStatus(const ModelFiles& files) {
    if (const auto& update = files.update()) {
        switch (update->kind) {
        case ModelFiles::Update::Case::downloading:
            return QStringLiteral("Updating… %1%. This version keeps working meanwhile.")
                .arg(truncatedPercent(update->progress));
        case ModelFiles::Update::Case::failed: return QStringLiteral("The update didn’t download. ") + update->message;
        case ModelFiles::Update::Case::available:
            return QStringLiteral("A newer version is available (%1). This one keeps working until you update.")
                .arg(fileSize(files.bytes()));
        }
    }
    if (const auto freed = files.freed())
        return QStringLiteral("Updated; the earlier version was removed (%1).").arg(fileSize(*freed));
    return std::nullopt;
}

QString withUpdate(const ModelFiles& files, const QString& status) {
    const auto sentence = updateStatus(files);
    return sentence ? status + QLatin1Char(' ') + *sentence : status;
}

QString armenianModelStatus(const ModelFiles& files) {
    const QString description =
        QStringLiteral("%1 · Teaches the speech model Armenian on this computer.").arg(fileSize(files.bytes()));
    const auto& state = files.state();
    switch (state.kind) {
    case ModelFiles::State::Case::missing: return description + QStringLiteral(" Not downloaded.");
    case ModelFiles::State::Case::checking: return description + QStringLiteral(" Checking files…");
    case ModelFiles::State::Case::downloading:
        return QStringLiteral("%1 Downloading… %2%").arg(description).arg(truncatedPercent(state.progress));
    case ModelFiles::State::Case::ready:
        return description +
               (files.verified() ? QStringLiteral(" Downloaded and verified.") : QStringLiteral(" Downloaded."));
    case ModelFiles::State::Case::failed: return description + QLatin1Char(' ') + state.message;
    }
    return description;
}

QString languageModelStatus(const ModelFiles& files, bool memoryIsTight) {
    const auto& state = files.state();
    switch (state.kind) {
    case ModelFiles::State::Case::downloading:
        return QStringLiteral("Downloading… %1%").arg(truncatedPercent(state.progress));
    case ModelFiles::State::Case::failed: return state.message;
    case ModelFiles::State::Case::missing:
        return memoryIsTight
                   ? QStringLiteral(
                         "Needs downloading (%1). Until then, Local model cleanup falls back to Simple, and layout "
                         "and picking what you’re writing don’t run. With both models loaded Quillora uses about "
                         "5–6 GB, a lot for this computer’s memory.")
                         .arg(fileSize(files.bytes()))
                   : QStringLiteral(
                         "Needs downloading (%1). Until then, Local model cleanup falls back to Simple, and layout "
                         "and picking what you’re writing don’t run.")
                         .arg(fileSize(files.bytes()));
    case ModelFiles::State::Case::checking: return QStringLiteral("Checking the model’s files…");
    case ModelFiles::State::Case::ready:
        return files.verified()
                   ? QStringLiteral("Qwen3-4B Instruct, downloaded. Runs on this computer; nothing is sent anywhere.")
                   : QStringLiteral("Qwen3-4B Instruct, downloaded. Checking its files before first use…");
    }
    return {};
}

}  // namespace ModelFilesTexts

}  // namespace quillora
