#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmora::testing {

// A fresh directory under /tmp, removed with everything in it when the fixture goes away.
class TempDir {
  public:
    TempDir() {
        std::string pattern = "/tmp/velmora-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return m_path / child;
    }

  private:
    std::filesystem::path m_path;
};

}  // namespace velmora::testing
