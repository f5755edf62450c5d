#pragma once

#include "history/history_files.h"
#include "platform/history_key_store.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

namespace klarinto::test {

// A key store with one fixed key that can be told to fail; counts its calls.
class FakeKeyStore final : public HistoryEncryptionKeyStore
{
public:
    explicit FakeKeyStore(unsigned char seed = 1) { setKey(seed); }

    SecureBytes loadOrCreateKey() override
    {
        ++calls;
        std::lock_guard lock(m_mutex);
        if (m_error) throw *m_error;
        return SecureBytes(m_key.constData(), size_t(m_key.size()));
    }

    // The next key is the current one with every byte one higher.
    SecureBytes replaceKey() override
    {
        ++calls;
        std::lock_guard lock(m_mutex);
        if (m_error) throw *m_error;
        m_key = QByteArray(32, char(m_key.at(0) + 1));
        ++replacements;
        return SecureBytes(m_key.constData(), size_t(m_key.size()));
    }

    void setKey(unsigned char seed)
    {
        std::lock_guard lock(m_mutex);
        m_key = QByteArray(32, char(seed));
        m_error.reset();
    }
    void fail(HistoryEncryptionError::Code code)
    {
        std::lock_guard lock(m_mutex);
        m_error = HistoryEncryptionError{code};
    }
    // Answers again, with the key it had.
    void recover()
    {
        std::lock_guard lock(m_mutex);
        m_error.reset();
    }
    SecureBytes key() const
    {
        std::lock_guard lock(m_mutex);
        return SecureBytes(m_key.constData(), size_t(m_key.size()));
    }

    std::atomic<int> calls{0};
    std::atomic<int> replacements{0};

private:
    mutable std::mutex m_mutex;
    QByteArray m_key;
    std::optional<HistoryEncryptionError> m_error;
};

// The real file layer with one step that can be made to fail.
class FaultyHistoryFiles final : public HistoryFiles
{
public:
    // keepClearingRecord: the record a clear leaves beside the history while it runs stays.
    enum class Fault {
        none,
        writeStaging,
        protectStaging,
        readBackStaging,
        corruptReadBack,
        replace,
        keepClearingRecord
    };

    std::atomic<Fault> fault{Fault::none};

    bool writeAtomically(const QString &path, const QByteArray &bytes) override
    {
        return fault != Fault::writeStaging && HistoryFiles::writeAtomically(path, bytes);
    }
    bool protectFile(const QString &path) override
    {
        if (fault == Fault::protectStaging && path.endsWith(QStringLiteral(".staging"))) return false;
        return HistoryFiles::protectFile(path);
    }
    std::optional<QByteArray> read(const QString &path) override
    {
        auto bytes = HistoryFiles::read(path);
        if (!path.endsWith(QStringLiteral(".staging"))) return bytes;
        if (fault == Fault::readBackStaging) return std::nullopt;
        if (fault == Fault::corruptReadBack && bytes && !bytes->isEmpty())
            (*bytes)[bytes->size() - 1] = char((*bytes)[bytes->size() - 1] ^ 0x01);
        return bytes;
    }
    bool replace(const QString &from, const QString &to) override
    {
        return fault != Fault::replace && HistoryFiles::replace(from, to);
    }
    void remove(const QString &path) noexcept override
    {
        if (fault == Fault::keepClearingRecord && path.endsWith(QStringLiteral(".clearing"))) return;
        HistoryFiles::remove(path);
    }
};

} // namespace klarinto::test
