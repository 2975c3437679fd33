/*
 * Maps a file extension to its media type through a fixed table, searched by halves. The search is
 * right only while the table is in order, so the order is checked at compile time and a misplaced
 * row stops the build. Lookups lower the extension first, so table keys must be written in lower
 * case to be found. What is not listed gets the general binary type, so adding an image format
 * means adding a row in its sorted place.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.hpp"
#include "media/asset_store.hpp"

namespace velmora::media {
namespace {

// Both views point at string literals, which last as long as the program, so a type handed out
// from the table never dangles.
struct Entry {
    std::string_view extension;
    std::string_view type;  // the first type listed for the extension
};

// Sorted by extension. Every extension whose first type is an image type is here; the other
// entries are common types (their only role is not to be images). dcr, erf and srf list an image
// type only in second place and are refused.
constexpr Entry table[] = {
    {"3ds", "image/x-3ds"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"art", "image/x-jg"},
    {"arw", "image/x-sony-arw"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"avifs", "image/avif-sequence"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"btif", "image/prs.btif"},
    {"cgm", "image/cgm"},
    {"cmx", "image/x-cmx"},
    {"cod", "image/cis-cod"},
    {"cr2", "image/x-canon-cr2"},
    {"cr3", "image/x-canon-cr3"},
    {"crw", "image/x-canon-crw"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"dcr", "application/x-director"},
    {"dib", "image/bmp"},
    {"djv", "image/vnd.djvu"},
    {"djvu", "image/vnd.djvu"},
    {"dng", "image/x-adobe-dng"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"erf", "application/x-endace-erf"},
    {"exe", "application/x-msdownload"},
    {"fbs", "image/vnd.fastbidsheet"},
    {"fh", "image/x-freehand"},
    {"fh4", "image/x-freehand"},
    {"fh5", "image/x-freehand"},
    {"fh7", "image/x-freehand"},
    {"fhc", "image/x-freehand"},
    {"flac", "audio/flac"},
    {"fpx", "image/vnd.fpx"},
    {"fst", "image/vnd.fst"},
    {"g3", "image/g3fax"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"hdr", "image/vnd.radiance"},
    {"heic", "image/heic"},
    {"heics", "image/heic-sequence"},
    {"heif", "image/heif"},
    {"heifs", "image/heif-sequence"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ief", "image/ief"},
    {"jfif", "image/jpeg"},
    {"jng", "image/x-jng"},
    {"jp2", "image/jp2"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpf", "image/jpx"},
    {"jpg", "image/jpeg"},
    {"jpg2", "image/jp2"},
    {"jpm", "image/jpm"},
    {"jpx", "image/jpx"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jxl", "image/jxl"},
    {"k25", "image/x-kodak-k25"},
    {"kdc", "image/x-kodak-kdc"},
    {"ktx", "image/ktx"},
    {"mac", "image/x-macpaint"},
    {"md", "text/markdown"},
    {"mdi", "image/vnd.ms-modi"},
    {"mkv", "video/x-matroska"},
    {"mmr", "image/vnd.fujixerox.edmics-mmr"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mrw", "image/x-minolta-mrw"},
    {"nef", "image/x-nikon-nef"},
    {"npx", "image/vnd.net-fpx"},
    {"nrw", "image/x-nikon-nrw"},
    {"ogg", "audio/ogg"},
    {"orf", "image/x-olympus-orf"},
    {"pbm", "image/x-portable-bitmap"},
    {"pct", "image/x-pict"},
    {"pdf", "application/pdf"},
    {"pef", "image/x-pentax-pef"},
    {"pgm", "image/x-portable-graymap"},
    {"pic", "image/x-pict"},
    {"pict", "image/pict"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"pnt", "image/x-macpaint"},
    {"pntg", "image/x-macpaint"},
    {"pnz", "image/png"},
    {"ppm", "image/x-portable-pixmap"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"psd", "application/octet-stream"},
    {"qti", "image/x-quicktime"},
    {"qtif", "image/x-quicktime"},
    {"raf", "image/x-fuji-raf"},
    {"ras", "image/x-cmu-raster"},
    {"raw", "image/x-panasonic-raw"},
    {"rf", "image/vnd.rn-realflash"},
    {"rgb", "image/x-rgb"},
    {"rlc", "image/vnd.fujixerox.edmics-rlc"},
    {"rtf", "application/rtf"},
    {"rw2", "image/x-panasonic-rw2"},
    {"rwl", "image/x-panasonic-rwl"},
    {"sgi", "image/sgi"},
    {"sh", "application/x-sh"},
    {"sid", "image/x-mrsid-image"},
    {"sr2", "image/x-sony-sr2"},
    {"srf", "text/plain"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tga", "image/x-tga"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"uvg", "image/vnd.dece.graphic"},
    {"uvi", "image/vnd.dece.graphic"},
    {"uvvg", "image/vnd.dece.graphic"},
    {"uvvi", "image/vnd.dece.graphic"},
    {"wav", "audio/wav"},
    {"wbmp", "image/vnd.wap.wbmp"},
    {"wdp", "image/vnd.ms-photo"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"x3f", "image/x-sigma-x3f"},
    {"xbm", "image/x-xbitmap"},
    {"xif", "image/vnd.xiff"},
    {"xls", "application/vnd.ms-excel"},
    {"xml", "text/xml"},
    {"xpm", "image/x-xpixmap"},
    {"xwd", "image/x-xwindowdump"},
    {"zip", "application/zip"},
};

// Runs at compile time and compares each row with the one before it, starting at the second. The
// order is by character code: digits come before letters, and a shorter key before a longer one
// that begins with it, so "3ds" precedes "aac" and "jpg" precedes "jpg2".
constexpr bool sorted() {
    for (std::size_t i = 1; i < std::size(table); ++i) {
        // Strictly less, so a repeated extension fails as well as a misplaced one. With two equal
        // keys the search would only ever reach the first, leaving the second row without effect.
        if (!(table[i - 1].extension < table[i].extension)) return false;
    }
    return true;
}
static_assert(sorted(), "the media type table must stay sorted");

}  // namespace

// Expects the extension without its dot: ".png" matches no row and comes back as the general
// binary type, while "PNG" finds "image/png".
std::string_view media_type_for_extension(std::string_view extension) {
    const auto key = text::ascii_lower(extension);
    // Finds the first row whose extension is not less than the key, which is the match if there is
    // one and otherwise the place where it would stand. The comparison must use the same order
    // that sorted() checks.
    auto it =
        std::lower_bound(std::begin(table), std::end(table), key,
                         [](const Entry& e, const std::string& k) { return e.extension < k; });
    // The search also stops at near misses, so equality is tested: "jpg1" lands on "jpg2" and is
    // turned down, and "zzz" lands past the last row, which must be ruled out before the row is
    // read.
    if (it != std::end(table) && it->extension == key) return it->type;
    // Also the listed type of "bin" and "psd", so a caller cannot tell those from an unknown
    // extension.
    return "application/octet-stream";
}

}  // namespace velmora::media
