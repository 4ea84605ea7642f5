#pragma once

#include <QString>
#include <memory>

namespace tavrix {

// Keeps the secret key (SK) in the user's protected credential storage, never in a file.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored secret key; empty when the store holds none or cannot be reached. Blocks until
    // the store has answered.
    virtual QString read() = 0;
    // Hands a new value to the store without waiting. Values reach the store in the order they
    // were written, the last one winning; an empty value removes the entry.
    virtual void write(const QString& value) = 0;
    // Waits until every value written so far has reached the store or failed.
    virtual void flush() = 0;
};

// The name under which the key is filed: "Tavrix字幕提取器", or the value of the environment
// variable TAVRIX_KEYCHAIN_SERVICE when it is set, so that tests keep to an entry of their own.
QString secret_store_service();

// The platform's credential storage (Windows Credential Manager, the Secret Service on Linux).
// When it cannot be reached, the key is kept in memory for this run and one diagnostic line says
// so; it is never written anywhere in the clear.
std::unique_ptr<SecretStore> make_secret_store();

} // namespace tavrix
