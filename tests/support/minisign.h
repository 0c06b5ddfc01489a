// Debian's minisign, run as a release maker runs it, to make keys and sign in the tests. On
// Windows the tests run under Wine, which starts the Linux program for them.
#pragma once

#include <string>
#include <vector>

struct MinisignKeyPair {
    std::string public_key;  // the .pub file
    std::string secret_key;  // without a password
    std::string id;          // the key id as minisign wrote it into the public key's comment
};

// minisign -G -W: a new key pair, `folder`/`name`.pub and `folder`/`name`.key. Throws when minisign fails.
MinisignKeyPair minisign_generate(const std::string& folder, const std::string& name);

enum class SignatureForm { prehashed, legacy };

// minisign -S: signs `file` into `file`.minisig with the trusted comment given. Throws when minisign fails.
void minisign_sign(const MinisignKeyPair& key, const std::string& file, const std::string& trusted_comment,
                   SignatureForm form = SignatureForm::prehashed);

// minisign -V: whether minisign takes `signature` as `public_key`'s over `file`.
bool minisign_verifies(const std::string& public_key, const std::string& file, const std::string& signature);
