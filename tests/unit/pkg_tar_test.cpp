// Package archives: ustar headers as publishing writes them, and the
// streaming extraction that installing runs over downloaded bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "pkg/tar.h"
#include "temp_tree.h"

namespace zelk {
namespace {

std::string gzip(const std::string& data) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// One member: a ustar header of the given type, the data and its padding.
std::string member(const std::string& name, const std::string& data, char type = '0', const std::string& prefix = "") {
    char h[512];
    EXPECT_TRUE(ustarHeader(name.size() > 100 ? "x" : name, data.size(), 0, h));
    std::memset(h, 0, 100);
    std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(h + 345, prefix.data(), prefix.size());
    h[156] = type;
    ustarSetChecksum(h);
    std::string out(h, 512);
    out += data;
    out.append((512 - data.size() % 512) % 512, '\0');
    return out;
}

const std::string kEnd(1024, '\0');

TEST(Ustar, HeaderFields) {
    char h[512];
    ASSERT_TRUE(ustarHeader("src/main.zelk", 0, 0, h));
    EXPECT_STREQ(h, "src/main.zelk");
    EXPECT_STREQ(h + 100, "0000644");
    EXPECT_STREQ(h + 124, "00000000000"); // an empty file: eleven zero digits
    EXPECT_EQ(h[156], '0');
    EXPECT_STREQ(h + 257, "ustar");
    EXPECT_EQ(std::string(h + 263, 2), "00");
    EXPECT_STREQ(h + 265, "zelk");
    EXPECT_STREQ(h + 297, "zelk");
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
    EXPECT_EQ(std::strtoul(h + 148, nullptr, 8), sum);
    EXPECT_EQ(h[154], '\0');
    EXPECT_EQ(h[155], ' ');
}

TEST(Ustar, LongPaths) {
    char h[512];
    std::string exact(100, 'a');
    ASSERT_TRUE(ustarHeader(exact, 1, 0, h));
    EXPECT_EQ(std::string(h, 100), exact); // no room for a NUL
    EXPECT_EQ(h[345], '\0');
    std::string split = std::string(60, 'p') + "/" + std::string(59, 'n');
    ASSERT_TRUE(ustarHeader(split, 1, 0, h));
    EXPECT_EQ(std::string(h + 345), std::string(60, 'p'));
    EXPECT_EQ(std::string(h), std::string(59, 'n'));
    EXPECT_FALSE(ustarHeader(std::string(101, 'a'), 1, 0, h));                          // no '/'
    EXPECT_FALSE(ustarHeader("d/" + std::string(100, 'a'), 1, 0, h));                   // name part too long
    EXPECT_FALSE(ustarHeader(std::string(160, 'd') + "/f", 1, 0, h));                   // '/' beyond 154
    EXPECT_FALSE(ustarHeader("big", uint64_t{1} << 33, 0, h));                          // size beyond 11 digits
}

// The refusal's text, "" when the archive unpacked.
std::string unpackError(const TempTree& t, const std::string& tarBytes, uint64_t max = kMaxUnpackedBytes) {
    std::filesystem::remove_all(t.path("out"));
    t.mkdir("out");
    return unpackArchive(gzip(tarBytes), t.path("out"), max);
}

bool unpack(const TempTree& t, const std::string& tarBytes, uint64_t max = kMaxUnpackedBytes) {
    return unpackError(t, tarBytes, max).empty();
}

TEST(Unpack, EntriesAsTheyCome) {
    TempTree t;
    std::string tar = member("a.zelk", "alpha") + member("d", "", '5') + member("d/b.zelk", std::string(70000, 'b')) +
                      member("lnk", "", '2') + member("n.zelk", "nested", '0', "deep/er") + kEnd;
    ASSERT_TRUE(unpack(t, tar));
    EXPECT_EQ(readFile(t.path("out/a.zelk")), "alpha");
    EXPECT_EQ(readFile(t.path("out/d/b.zelk")), std::string(70000, 'b'));
    EXPECT_EQ(readFile(t.path("out/deep/er/n.zelk")), "nested");
    struct stat st;
    EXPECT_NE(lstat(t.path("out/lnk").c_str(), &st), 0); // links are skipped
    // No closing blocks: ends at the last whole member; under 512 bytes: nothing.
    EXPECT_TRUE(unpack(t, member("a.zelk", "alpha")));
    EXPECT_EQ(readFile(t.path("out/a.zelk")), "alpha");
    EXPECT_TRUE(unpack(t, "short"));
    EXPECT_TRUE(std::filesystem::is_empty(t.path("out")));
}

TEST(Unpack, Refusals) {
    TempTree t;
    const std::string ok = member("ok.zelk", "x");
    for (const char* name : {"../evil", "/abs", "\\abs", "C:evil", "a/../../evil", "a\\..\\evil", ".."}) {
        EXPECT_FALSE(unpack(t, ok + member(name, "bad") + kEnd)) << name;
        EXPECT_FALSE(std::filesystem::exists(t.path("evil"))) << name;
    }
    EXPECT_FALSE(unpack(t, member("x", "", '0', "..") + kEnd)); // the prefix counts too
    // Data running past the end of the stream.
    std::string cut = member("big", std::string(5000, 'x'));
    EXPECT_FALSE(unpack(t, cut.substr(0, 2000)));
    // A compressed stream cut short.
    std::string gz = gzip(ok + member("more", std::string(100000, 'y')) + kEnd);
    t.mkdir("trunc");
    EXPECT_EQ(unpackArchive(gz.substr(0, gz.size() / 2), t.path("trunc")), "dados gzip corrompidos ou truncados");
    EXPECT_EQ(unpackArchive("not gzip at all", t.path("trunc")), "dados gzip corrompidos ou truncados");
    // A file where a directory is needed, and a directory where a file is.
    EXPECT_FALSE(unpack(t, member("f", "x") + member("f/g", "y") + kEnd));
    EXPECT_FALSE(unpack(t, member("d", "", '5') + member("d", "y") + kEnd));
}

// Each refusal names the entry it refused, or says where the bytes stop
// being a tar.
TEST(Unpack, RefusalsSayWhat) {
    TempTree t;
    const std::string ok = member("ok.zelk", "x");
    EXPECT_EQ(unpackError(t, ok + member("a/../../evil", "bad") + kEnd),
              "entrada 'a/../../evil' recusada: caminho fora do diretório do pacote");
    EXPECT_EQ(unpackError(t, ok + member("x\n\x1b", "bad", '0', "..") + kEnd),
              "entrada '../x?\?' recusada: caminho fora do diretório do pacote");
    EXPECT_EQ(unpackError(t, member("big", std::string(5000, 'x')).substr(0, 2000)),
              "entrada 'big' cortada: o arquivo termina no meio dos seus dados");
    EXPECT_EQ(unpackError(t, member("f", "x") + member("f/g", "y") + kEnd),
              "entrada 'f/g' recusada: não foi possível criar o arquivo");
    EXPECT_EQ(unpackError(t, member("a", std::string(3000, 'a')) + kEnd, 1000),
              "entrada 'a' recusada: 3000 bytes passam do limite de 1000 bytes descompactados");
}

// Bytes that are no tar fail at their first block, however long; so does a
// member whose header was changed after its checksum was written.
TEST(Unpack, HeadersMustHoldTheirChecksum) {
    TempTree t;
    std::string noise(64 * 1024, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    EXPECT_EQ(unpackError(t, noise), "não é um arquivo tar: cabeçalho inválido no byte 0");
    EXPECT_TRUE(std::filesystem::is_empty(t.path("out")));
    EXPECT_EQ(unpackError(t, std::string(4096, 'A')), "não é um arquivo tar: cabeçalho inválido no byte 0");
    std::string tampered = member("b.zelk", "beta");
    tampered[0] = 'c';
    EXPECT_EQ(unpackError(t, member("a.zelk", "alpha") + tampered + kEnd),
              "não é um arquivo tar: cabeçalho inválido no byte 1024");
    // Old writers summed the bytes as signed values.
    std::string old = member("\xE9.zelk", "e");
    int sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(old[i]);
    std::snprintf(&old[148], 8, "%06o", sum);
    EXPECT_EQ(unpackError(t, old + kEnd), "");
    EXPECT_EQ(readFile(t.path("out/\xE9.zelk")), "e");
}

// Names longer than the header's fields come in a GNU long-name entry or a
// pax record before their member; sizes beyond eleven octal digits in
// base 256. Each is read, never cut.
TEST(Unpack, LongNamesAndBase256Sizes) {
    TempTree t;
    const std::string longName = std::string(150, 'd') + "/" + std::string(120, 'n') + ".zelk";
    std::string gnu = member("././@LongLink", longName + std::string(1, '\0'), 'L') +
                      member(longName.substr(0, 100), "long") + kEnd;
    ASSERT_EQ(unpackError(t, gnu), "");
    EXPECT_EQ(readFile(t.path("out/" + longName)), "long");
    EXPECT_FALSE(std::filesystem::exists(t.path("out/" + longName.substr(0, 100))));

    const std::string paxName = "p/" + std::string(200, 'q') + ".zelk";
    std::string record = " path=" + paxName + "\n";
    size_t len = record.size() + 3;
    record = std::to_string(len) + record;
    ASSERT_EQ(record.size(), len);
    std::string pax = member("PaxHeaders/x", record, 'x') + member("cut-name", "pax") + kEnd;
    ASSERT_EQ(unpackError(t, pax), "");
    EXPECT_EQ(readFile(t.path("out/" + paxName)), "pax");

    // A long name climbing out is refused like any other name.
    EXPECT_EQ(unpackError(t, member("././@LongLink", "../" + longName, 'L') + member("x", "y") + kEnd),
              "entrada '../" + longName.substr(0, 197) + "...' recusada: caminho fora do diretório do pacote");
    EXPECT_NE(unpackError(t, member("PaxHeaders/x", "garbage\n", 'x') + member("x", "y") + kEnd), "");

    // Base 256: 0x80, then the size big-endian.
    std::string b256 = member("b.bin", std::string(600, 'z'));
    std::memset(&b256[124], 0, 12);
    b256[124] = static_cast<char>(0x80);
    b256[134] = 0x02;
    b256[135] = 0x58; // 600
    ustarSetChecksum(&b256[0]);
    ASSERT_EQ(unpackError(t, b256 + kEnd), "");
    EXPECT_EQ(readFile(t.path("out/b.bin")), std::string(600, 'z'));
    b256[124] = static_cast<char>(0xff); // negative
    ustarSetChecksum(&b256[0]);
    EXPECT_EQ(unpackError(t, b256 + kEnd), "entrada 'b.bin': tamanho inválido no cabeçalho do byte 0");
}

TEST(Unpack, SizeLimit) {
    TempTree t;
    std::string tar = member("a", std::string(3000, 'a')) + member("b", std::string(3000, 'b')) + kEnd;
    EXPECT_TRUE(unpack(t, tar, 10000));
    EXPECT_FALSE(unpack(t, tar, 5000)); // the declared sizes exceed it
    // Skipped entries count as well: a stream of headers alone, no data.
    std::string headers;
    for (int i = 0; i < 40; ++i) headers += member("l" + std::to_string(i), "", '2');
    EXPECT_FALSE(unpack(t, headers + kEnd, 10000));
    // A member that declares far more than the limit fails at its header.
    char h[512];
    ASSERT_TRUE(ustarHeader("huge", uint64_t{1} << 32, 0, h));
    EXPECT_FALSE(unpack(t, std::string(h, 512) + std::string(4096, 'x'), 1u << 20));
}

} // namespace
} // namespace zelk
