#include "kit/models/model_error.h"

#include "foundation/byte_count.h"

namespace quillora {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

QString transferCodeName(TransferError::Code code) {
    switch (code) {
    case TransferError::Code::badURL: return QStringLiteral("badURL");
    case TransferError::Code::cancelled: return QStringLiteral("cancelled");
    case TransferError::Code::timedOut: return QStringLiteral("timedOut");
    case TransferError::Code::notConnectedToInternet: return QStringLiteral("notConnectedToInternet");
    case TransferError::Code::networkConnectionLost: return QStringLiteral("networkConnectionLost");
    case TransferError::Code::dataNotAllowed: return QStringLiteral("dataNotAllowed");
    case TransferError::Code::cannotFindHost: return QStringLiteral("cannotFindHost");
    case TransferError::Code::cannotConnectToHost: return QStringLiteral("cannotConnectToHost");
    case TransferError::Code::secureConnectionFailed: return QStringLiteral("secureConnectionFailed");
    case TransferError::Code::badServerResponse: return QStringLiteral("badServerResponse");
    case TransferError::Code::other: return QStringLiteral("other");
    }
    return {};
}

}  // namespace

std::optional<ModelDownloadError> modelDownloadError(const TransferError& error) {
    using Code = TransferError::Code;
    switch (error.code) {
    case Code::notConnectedToInternet:
    case Code::networkConnectionLost:
    case Code::dataNotAllowed: return ModelDownloadError::offline();
    case Code::timedOut:
    case Code::cannotFindHost:
    case Code::cannotConnectToHost:
    case Code::secureConnectionFailed:
    case Code::badServerResponse: return ModelDownloadError::hostUnavailable();
    case Code::badURL:
    case Code::cancelled:
    case Code::other: return std::nullopt;
    }
    return std::nullopt;
}

QString errorDescription(const ModelDownloadError& error, const QString& supportAddress) {
    using Case = ModelDownloadError::Case;
    switch (error.kind) {
    case Case::hostUnavailable:
        if (!error.status) {
            return QStringLiteral(
                       "Quillora’s download server didn’t respond. Try again later; if it keeps "
                       "happening, write to %1.")
                .arg(supportAddress);
        }
        return QStringLiteral(
                   "Quillora’s download server answered with an error (HTTP %1). Try again later; "
                   "if it keeps happening, write to %2.")
            .arg(*error.status)
            .arg(supportAddress);
    case Case::verificationFailed: return error.file + QStringLiteral(" arrived damaged and was discarded. Try again.");
    case Case::notEnoughSpace:
        return QStringLiteral(
                   "The download needs %1 free, and this computer has %2. Free some space, then try "
                   "again.")
            .arg(fileByteCount(error.needed), fileByteCount(error.available));
    case Case::offline:
        return QStringLiteral("Your computer appears to be offline. Connect to the internet, then try again.");
    case Case::busy: return QStringLiteral("Quillora is already checking these files.");
    case Case::changed:
        return QStringLiteral(
            "The model’s files changed or went missing since they were verified. Download it "
            "again.");
    }
    return {};
}

QString errorDescription(const ModelError& error, const QString& supportAddress) {
    return std::visit(
        Overloaded{
            [&](const ModelDownloadError& e) { return errorDescription(e, supportAddress); },
            [](const ModelSpecError& e) {
                return QStringLiteral("Quillora’s %1.json is missing. Reinstall Quillora.").arg(e.manifest);
            },
            [](const FileError& e) {
                switch (e.code) {
                case FileError::Code::readNoSuchFile:
                    return QStringLiteral("The file couldn’t be opened because there is no such file.");
                case FileError::Code::readInvalidFileName:
                    return QStringLiteral("The file couldn’t be opened because its name is invalid.");
                case FileError::Code::writeUnknown: return QStringLiteral("The file couldn’t be saved.");
                case FileError::Code::other: break;
                }
                return e.reason.isEmpty() ? QStringLiteral("The file couldn’t be read.") : e.reason;
            },
            [](const TransferError& e) {
                if (e.code == TransferError::Code::cancelled) return QStringLiteral("The download was cancelled.");
                if (e.code == TransferError::Code::badURL) return QStringLiteral("The download address is invalid.");
                return e.reason.isEmpty() ? QStringLiteral("The download failed.") : e.reason;
            },
            [](const Cancellation&) { return QStringLiteral("The operation was cancelled."); },
            [&](const AssetPackUnavailable&) {
                return QStringLiteral(
                           "This model isn't available from the installed model packs yet. Try again "
                           "later; if it keeps happening, write to %1.")
                    .arg(supportAddress);
            },
        },
        error);
}

QString debugDescription(const ModelError& error) {
    return std::visit(
        Overloaded{
            [](const ModelDownloadError& e) {
                using Case = ModelDownloadError::Case;
                switch (e.kind) {
                case Case::hostUnavailable:
                    return QStringLiteral("ModelDownloadError.hostUnavailable(status: %1)")
                        .arg(e.status ? QString::number(*e.status) : QStringLiteral("nil"));
                case Case::verificationFailed:
                    return QStringLiteral("ModelDownloadError.verificationFailed(file: %1)").arg(e.file);
                case Case::notEnoughSpace:
                    return QStringLiteral("ModelDownloadError.notEnoughSpace(needed: %1, available: %2)")
                        .arg(e.needed)
                        .arg(e.available);
                case Case::offline: return QStringLiteral("ModelDownloadError.offline");
                case Case::busy: return QStringLiteral("ModelDownloadError.busy");
                case Case::changed: return QStringLiteral("ModelDownloadError.changed");
                }
                return QString();
            },
            [](const ModelSpecError& e) {
                return QStringLiteral("ModelSpecError.missingManifest(%1)").arg(e.manifest);
            },
            [](const FileError& e) {
                static const char* names[] = {"readNoSuchFile", "readInvalidFileName", "writeUnknown", "other"};
                return QStringLiteral("FileError.%1 %2").arg(QLatin1String(names[int(e.code)]), e.reason).trimmed();
            },
            [](const TransferError& e) {
                return QStringLiteral("TransferError.%1 %2").arg(transferCodeName(e.code), e.reason).trimmed();
            },
            [](const Cancellation&) { return QStringLiteral("CancellationError"); },
            [](const AssetPackUnavailable&) { return QStringLiteral("AssetPackUnavailable"); },
        },
        error);
}

bool isCancellation(const ModelError& error) {
    if (std::holds_alternative<Cancellation>(error)) return true;
    const auto* transfer = std::get_if<TransferError>(&error);
    return transfer && transfer->code == TransferError::Code::cancelled;
}

bool isNoSuchFile(const ModelError& error) {
    const auto* file = std::get_if<FileError>(&error);
    return file && file->code == FileError::Code::readNoSuchFile;
}

}  // namespace quillora
