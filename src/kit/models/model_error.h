#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

namespace quillora {

// The user-facing failures of model delivery, one sentence each.
struct ModelDownloadError {
    enum class Case { hostUnavailable, verificationFailed, notEnoughSpace, offline, busy, changed };

    Case kind = Case::busy;
    std::optional<int> status;  // hostUnavailable: the HTTP status, absent when there was no answer
    QString file;               // verificationFailed: the manifest name
    std::int64_t needed = 0;    // notEnoughSpace
    std::int64_t available = 0;

    [[nodiscard]] static ModelDownloadError hostUnavailable(std::optional<int> status = std::nullopt) {
        return {Case::hostUnavailable, status, {}, 0, 0};
    }
    [[nodiscard]] static ModelDownloadError verificationFailed(QString file) {
        return {Case::verificationFailed, std::nullopt, std::move(file), 0, 0};
    }
    [[nodiscard]] static ModelDownloadError notEnoughSpace(std::int64_t needed, std::int64_t available) {
        return {Case::notEnoughSpace, std::nullopt, {}, needed, available};
    }
    [[nodiscard]] static ModelDownloadError offline() { return {Case::offline, std::nullopt, {}, 0, 0}; }
    [[nodiscard]] static ModelDownloadError busy() { return {Case::busy, std::nullopt, {}, 0, 0}; }
    [[nodiscard]] static ModelDownloadError changed() { return {Case::changed, std::nullopt, {}, 0, 0}; }

    bool operator==(const ModelDownloadError&) const = default;
};

// A manifest resource that the application should carry is not there.
struct ModelSpecError {
    QString manifest;
    bool operator==(const ModelSpecError&) const = default;
};

// A file-system failure, with the two codes callers tell apart.
struct FileError {
    enum class Code { readNoSuchFile, readInvalidFileName, writeUnknown, other };
    Code code = Code::other;
    QString reason;  // the system's words, for logs and for the user's sentence
    bool operator==(const FileError&) const = default;
};

// A failure of the HTTP transfer itself, before any status is looked at.
struct TransferError {
    enum class Code {
        badURL,
        cancelled,
        timedOut,
        notConnectedToInternet,
        networkConnectionLost,
        dataNotAllowed,
        cannotFindHost,
        cannotConnectToHost,
        secureConnectionFailed,
        badServerResponse,
        other,
    };
    Code code = Code::other;
    QString reason;
    bool operator==(const TransferError&) const = default;
};

// The task that asked for the work was cancelled.
struct Cancellation {
    bool operator==(const Cancellation&) const = default;
};

// A pack id that the installed model packs do not know.
struct AssetPackUnavailable {
    bool operator==(const AssetPackUnavailable&) const = default;
};

using ModelError =
    std::variant<ModelDownloadError, ModelSpecError, FileError, TransferError, Cancellation, AssetPackUnavailable>;

template <typename T>
using ModelResult = std::expected<T, ModelError>;

// The mapping of transfer failures onto the user's failures; nothing for codes that stay as they are.
[[nodiscard]] std::optional<ModelDownloadError> modelDownloadError(const TransferError& error);

// The sentence the user reads. `supportAddress` is the support e-mail address setting.
[[nodiscard]] QString errorDescription(const ModelDownloadError& error, const QString& supportAddress);
[[nodiscard]] QString errorDescription(const ModelError& error, const QString& supportAddress);
// A developer's description for the log: the case and its values.
[[nodiscard]] QString debugDescription(const ModelError& error);

[[nodiscard]] bool isCancellation(const ModelError& error);
[[nodiscard]] bool isNoSuchFile(const ModelError& error);

[[nodiscard]] inline FileError noSuchFile(QString reason = {}) {
    return {FileError::Code::readNoSuchFile, std::move(reason)};
}

}  // namespace quillora
