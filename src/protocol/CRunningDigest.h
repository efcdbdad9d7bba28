#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

struct XXH64_state_s;

// The digest of a file's bytes from its first byte on, kept as it grows: XXH64 with seed
// 0, the digest the reference server keeps (server/README.md, "Verification"). XXH64
// because its running state can be kept between two requests on the server, and it hashes
// several GB/s on both sides; a copy is a checkpoint to go on from.
class CRunningDigest final
{
public:
    // The name the server's answers give the digest.
    static constexpr const char* Algorithm = "xxh64";
    // How the usual tool names it, for a line a person compares with its output.
    static constexpr const char* ToolCommand = "xxhsum -H64";

    CRunningDigest();
    ~CRunningDigest();
    CRunningDigest(const CRunningDigest& other);
    CRunningDigest& operator=(const CRunningDigest& other);

    void Update(const char* bytes, qint64 count);
    // The bytes hashed so far.
    [[nodiscard]] quint64 Count() const { return m_count; }
    // The digest of those bytes as xxhsum prints it: 16 lowercase hex digits.
    [[nodiscard]] QByteArray Hex() const;

private:
    struct CFree
    {
        void operator()(XXH64_state_s* state) const;
    };
    std::unique_ptr<XXH64_state_s, CFree> m_state;
    quint64 m_count = 0;
};
