#pragma once

// A release download folder served over HTTPS on loopback with a test certificate
// authority, and zip archives made with libzip, for installer tests.

#include <httplib.h>
#include <zip.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ai/install_local.h"
#include "base/crypto.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace tavrel::testing {

// One archive entry: its path inside the archive, its bytes and its permission bits.
struct ZipMember {
    std::string name;
    std::string content;
    unsigned mode = 0644;  // Unix permissions recorded in the archive
};

// Writes the archive to a temporary file and reads it back as bytes; the folder goes away when
// `dir` leaves scope.
inline std::string make_zip(const std::vector<ZipMember>& members) {
    TempDir dir;
    const auto path = (dir.path() / "a.zip").string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open");
    for (const auto& member : members) {
        // A freep of 0 leaves the buffer owned by the caller, so the members must outlive
        // zip_close, where libzip reads them.
        zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add " + member.name);
        // The upper 16 bits of the external attributes hold the Unix mode; 0100000 marks a regular
        // file and is combined with the member's permissions.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (0100000u | member.mode) << 16);
    }
    // The archive is only written to disk by zip_close, so the file is read after it.
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Same layout as a sha256sum line: hex digest, two spaces, then the name prefixed by "./".
inline std::string checksum_line(const std::string& content, const std::string& name) {
    return crypto::sha256_hex(content) + "  ./" + name + "\n";
}

class ReleaseServer {
public:
    // The certificates are written into folder_, which is declared first and so already exists
    // here.
    ReleaseServer() : certificates_(make_test_certificates(folder_.path())) {
        server_ = std::make_unique<httplib::SSLServer>(certificates_.cert_file.c_str(), certificates_.key_file.c_str());
        // One route for every path. Each GET is counted, including redirects and 404s.
        server_->Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++counts_[request.path];
            // A redirect wins over a file stored under the same path.
            if (auto redirect = redirects_.find(request.path); redirect != redirects_.end()) {
                // The target is stored as a path and made absolute with this server's own address.
                response.set_redirect(url(redirect->second), 302);
                return;
            }
            auto file = files_.find(request.path);
            if (file == files_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(file->second, "application/octet-stream");
        });
        // Port chosen by the system on loopback; url() reads it.
        port_ = server_->bind_to_any_port("127.0.0.1");
        // Serves on its own thread. The loop waits until the server runs, so the first request
        // cannot arrive before it listens.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop lets listen_after_bind return so the join ends.
    ~ReleaseServer() {
        server_->stop();
        thread_.join();
    }

    // "localhost": Schannel does not match an address against the IP names of a
    // certificate.
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
    void put(const std::string& path, std::string content) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(content);
    }
    void redirect(const std::string& from, const std::string& to) {
        std::lock_guard lock(mutex_);
        redirects_[from] = to;
    }
    int count(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }
    // A release folder holding `archive` and a checksum list naming it.
    void publish(const std::string& archive) {
        put("/v0.34.0/" + std::string(ai::ARCHIVE_NAME), archive);
        // The list names another file first, so a reader has to find its archive's own line among
        // several.
        put("/v0.34.0/sha256sum.txt",
            checksum_line("other", "ollama-darwin.tgz") + checksum_line(archive, std::string(ai::ARCHIVE_NAME)));
    }
    ai::InstallSettings settings(const std::filesystem::path& root) const {
        return {root, url("/v0.34.0"), certificates_.ca_file};
    }

private:
    TempDir folder_;
    TestCertificates certificates_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    // mutable so the const count() can lock.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_, redirects_;
    std::map<std::string, int> counts_;
};

}  // namespace tavrel::testing
