// The folder a canned-reply server (kCannedHttpScript in support/scripted_server.h) answers from
// and keeps what it received in, so that a network test reads as data: the replies it sets and
// the exact requests the client sent.
//
// The contract, in the folder's own files:
// - Request N, counted over all of the server's connections from 0, is kept whole (its head and
//   the body its Content-Length announces) as req<N>.bin.
// - Reply N answers request N: reply<N>.bin holds the bytes to send, reply<N>.mode what follows
//   them ("close", "keep", "hang", "drip", "repeat", "flood", "abort", "reset"; the script says
//   what each does). The server looks for reply N when request N has come, so a test sets it
//   before the client sends; without it the server closes the connection.
// - The mode is written before the bytes: the server takes the bytes' file as the sign that the
//   reply is there and then reads its mode.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sv::test {

class CannedFolder
{
public:
    // Creates the folder when it is missing.
    explicit CannedFolder(std::filesystem::path folder);

    const std::filesystem::path& path() const { return folder_; }

    void reply(int n, std::string_view bytes, std::string_view mode = "close") const;
    // Replies 0, 1, ... in order, all with one mode.
    void replies(const std::vector<std::string>& bytes, std::string_view mode = "close") const;

    std::filesystem::path requestFile(int n) const;
    bool hasRequest(int n) const;
    // Request N as the server kept it; "<none>" when it has not come, so that an expectation
    // that fails says so.
    std::string request(int n) const;

private:
    std::filesystem::path folder_;
};

} // namespace sv::test
