/*
 * Serves the built-in page in two lookups: the request path gives a file name and content type,
 * and the name then finds the bytes.
 */
#include "cli/board/board_page.h"

#include <cstddef>
#include <span>

namespace board_page_bytes {
struct Entry {
    std::string_view name;
    const unsigned char* bytes;
    std::size_t size;
};
// An array of unknown bound: its length is known only through `entry_count`.
extern const Entry entries[];
extern const std::size_t entry_count;
}  // namespace board_page_bytes

namespace {

struct Served {
    std::string_view path;
    std::string_view file;
    std::string_view content_type;
};

constexpr Served SERVED[] = {
    {"/", "board.html", "text/html; charset=utf-8"},
    {"/board.css", "board.css", "text/css; charset=utf-8"},
    {"/board.js", "board.js", "text/javascript; charset=utf-8"},
    {"/favicon.svg", "favicon.svg", "image/svg+xml"},
};

}  // namespace

std::optional<PageFile> board_page_file(std::string_view path)
{
    for (const auto& served : SERVED) {
        // The match is exact, so "/board.js?x" finds nothing.
        if (served.path != path) continue;
        for (const auto& entry : std::span(board_page_bytes::entries, board_page_bytes::entry_count))
            if (entry.name == served.file)
                return PageFile{{reinterpret_cast<const char*>(entry.bytes), entry.size}, served.content_type};
    }
    // Reached by an unknown path, and by a listed one whose file is not among the entries.
    return std::nullopt;
}
