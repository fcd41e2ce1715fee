// GL tests of whole pictures: the colour buffer read back (bottom row first)
// and written as a PNG for a person to look at.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Pixels of the colour buffer, bottom row first, RGBA.
struct Pixels {
  int side;
  std::vector<unsigned char> rgba;
  // Row 0 is the bottom of the picture. With side 32, at(1, 2) starts at byte 4 * (2 * 32 + 1) =
  // 260. x and y must lie in 0 to side - 1.
  const unsigned char* at(int x, int y) const { return &rgba[size_t(4 * (y * side + x))]; }
};

inline Pixels readPixels(int side) {
  Pixels p{side, std::vector<unsigned char>(size_t(4 * side * side))};
  // Rows are 4 * side bytes long, so the default pack alignment of 4 adds no padding.
  glReadPixels(0, 0, side, side, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
  return p;
}

// Bitwise CRC-32 with the reflected polynomial. The register comes back without the final
// inversion, so the caller must apply ~ to get the value a PNG stores.
inline uint32_t crc(const unsigned char* data, size_t n, uint32_t c = 0xffffffffu) {
  for (size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c;
}

// An RGBA PNG of stored (uncompressed) deflate blocks, top row first.
inline void writePng(const std::string& file, const Pixels& p) {
  std::vector<unsigned char> raw;
  for (int y = p.side - 1; y >= 0; --y) {
    // A PNG row starts with its filter type. 0 means unfiltered, so a row takes 1 + 4 * side
    // bytes.
    raw.push_back(0);
    raw.insert(raw.end(), p.at(0, y), p.at(0, y) + 4 * p.side);
  }
  std::vector<unsigned char> z = {0x78, 0x01};
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, hence the cut at 65535: side 200 gives 160200 raw bytes,
  // split into 65535, 65535 and 29130. The last block alone carries the final flag.
  for (size_t at = 0; at < raw.size(); at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
  }
  const uint32_t adler = (b << 16) | a;
  for (int s = 24; s >= 0; s -= 8) z.push_back(uint8_t(adler >> s));
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr) << file;
  // The length counts the data alone, while the CRC also covers the four type bytes.
  auto chunk = [f](const char* type, const std::vector<unsigned char>& data) {
    const uint32_t n = uint32_t(data.size());
    const unsigned char len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    fwrite(len, 1, 4, f);
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    fwrite(body.data(), 1, body.size(), f);
    const uint32_t c = ~crc(body.data(), body.size());
    const unsigned char cb[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    fwrite(cb, 1, 4, f);
  };
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  fwrite(signature, 1, 8, f);
  const uint32_t s = uint32_t(p.side);
  chunk("IHDR", {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s), uint8_t(s >> 24),
                 uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s), 8, 6, 0, 0, 0});
  chunk("IDAT", z);
  chunk("IEND", {});
  fclose(f);
}
