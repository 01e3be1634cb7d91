// A helper for the host test in a real DAW session (tests/ardour_host.sh). Plain C++20, no
// framework: it reads and writes the plug-in's state where the host keeps it, and it finds
// the note onsets in a rendered file and holds them to the host's beat grid.
//
//   HostCheck extract <session-dir> <snapshot> lv2|vst3 <out.xml>
//   HostCheck inject  <session-dir> <snapshot> lv2|vst3 <in.xml>
//   HostCheck make-state  <saved.xml> <recipe> <out.xml>
//   HostCheck check-state <saved.xml> <expected.xml> [id=value ...]
//   HostCheck onsets <file.wav> <recipe> --period N --origin N --tolerance N
//
// The plug-in's state is the framework's binary XML: 4 bytes of magic ("VC2!"), the text's
// length as a little-endian 32-bit number, the UTF-8 text and a NUL. The LV2 wrapper stores it
// in the session's state.ttl as the framework's own base64 (a length, a dot, then 6-bit groups
// from the least significant bit up, with its own alphabet). A VST3 host stores the component
// state inside a preset container ("VST3", version, class id, offset of a chunk list), which
// the host writes as standard base64 into the session file.
//
// A recipe names what the test sets in the state, one item a line ('#' starts a comment):
//   param <id> <value>                 the parameter's plain value, as the state keeps it
//   step <index> <note>[,<note>...]    an active step and its chord; unnamed steps are off
//   lock <index> <id> <value>          a step's own value for a sound parameter
//   map <cc> <channel> <id> <mode> <pickup>   a learned controller
//
// Exit status: 0 all good, 1 a check failed, 2 wrong usage or a file that cannot be read.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Thrown for wrong usage, unreadable files and input of the wrong shape. main turns it into
    // exit status 2, which keeps it apart from a failed check, which is reported by a return value
    // of 1.
    struct UsageError : std::runtime_error { using std::runtime_error::runtime_error; };

    // Reads in binary mode so the bytes arrive unchanged. The string serves as a plain byte buffer
    // for the WAV file as well as for text.
    std::string readFile (const std::filesystem::path& path)
    {
        std::ifstream in (path, std::ios::binary);

        if (! in)
            throw UsageError ("cannot read " + path.string());

        std::ostringstream text;
        // For an empty file this inserts nothing and sets the fail bit on `text`, but str() still
        // gives an empty string, so an empty file is not an error here.
        text << in.rdbuf();
        return text.str();
    }

    // Replaces the whole file: trunc drops what is left of a longer old version, and binary keeps
    // the line ends as they are in `text`. A failed open also ends in the error below, since
    // writing to an unopened stream sets its error state.
    void writeFile (const std::filesystem::path& path, std::string_view text)
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (text.data(), (std::streamsize) text.size());

        if (! out)
            throw UsageError ("cannot write " + path.string());
    }

    // The caller must have checked that four bytes are there. The top byte is widened to unsigned
    // before the shift because a byte of 128 or more shifted by 24 does not fit a signed int; the
    // lower three do.
    std::uint32_t readLE32 (const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
    // Low half first, then the high half. The cast comes before the shift because shifting a
    // 32-bit value by 32 is undefined.
    std::uint64_t readLE64 (const std::uint8_t* p) { return readLE32 (p) | ((std::uint64_t) readLE32 (p + 4) << 32); }

    // Writes the lowest `bytes` bytes of value, least significant first, and drops what is above
    // them: 0x0102 with 4 bytes becomes 02 01 00 00.
    void appendLE (Bytes& out, std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back ((std::uint8_t) (value >> (8 * i)));
    }

    //==============================================================================================
    // Standard base64, as the VST3 host writes it.

    constexpr std::string_view base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    // Collects 6 bits per character and gives out a byte whenever 8 or more are waiting. For "TW"
    // the values 19 and 22 make 1238 in 12 bits; shifted right by 4 that is 77, the letter M, and
    // 4 bits wait for the next character. Fewer than 8 bits left at the end are padding and are
    // dropped.
    Bytes decodeBase64 (std::string_view text)
    {
        Bytes out;
        std::uint32_t buffer = 0;
        int bits = 0;

        for (const auto c : text)
        {
            // Padding carries no bits, and white space is skipped so that a chunk broken over
            // several lines still decodes. The cast is needed because isspace is undefined for
            // negative char values.
            if (c == '=' || std::isspace ((unsigned char) c))
                continue;

            const auto value = base64Alphabet.find (c);

            if (value == std::string_view::npos)
                throw UsageError ("the chunk is not base64");

            buffer = (buffer << 6) | (std::uint32_t) value;
            bits += 6;

            if (bits >= 8)
            {
                // Bits already given out stay in the upper part of `buffer`; the cast to a byte
                // cuts them off here, and later shifts push them out of the top.
                bits -= 8;
                out.push_back ((std::uint8_t) (buffer >> bits));
            }
        }

        return out;
    }

    // Packs three bytes at a time into a 24-bit group and reads it out as four 6-bit values. Empty
    // data gives an empty string.
    std::string encodeBase64 (const Bytes& data)
    {
        std::string out;

        for (size_t i = 0; i < data.size(); i += 3)
        {
            const auto n = std::min<size_t> (3, data.size() - i);
            std::uint32_t group = (std::uint32_t) data[i] << 16;

            if (n > 1) group |= (std::uint32_t) data[i + 1] << 8;
            if (n > 2) group |= data[i + 2];

            // n bytes fill n + 1 characters, and '=' makes up the rest of the four. The single
            // byte 77 gives the values 19 and 16, so the result is "TQ==".
            for (size_t k = 0; k < 4; ++k)
                out += k <= n ? base64Alphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }

        return out;
    }

    //==============================================================================================
    // The framework's own base64: "<byte count>." then one character per 6 bits, the bits taken
    // from the least significant end of each byte upwards.

    constexpr std::string_view frameworkAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    // Undoes encodeFrameworkBase64. Bit b of character i belongs at bit i * 6 + b of the output,
    // counted from the lowest bit of the first byte. In "1.AA" each A is 1, so bits 0 and 6 are
    // set and the single byte is 65.
    Bytes decodeFrameworkBase64 (std::string_view text)
    {
        // The first dot is the separator. Later dots are digits, because the dot is also the
        // alphabet's character for zero.
        const auto dot = text.find ('.');

        if (dot == std::string_view::npos || dot == 0)
            throw UsageError ("the LV2 state string has no length prefix");

        const auto size = std::stoull (std::string (text.substr (0, dot)));
        const auto digits = text.substr (dot + 1);

        // One byte needs two characters (12 bits for 8). Without this check a cut-off string would
        // decode to data that silently ends in zeros.
        if (digits.size() * 6 < size * 8)
            throw UsageError ("the LV2 state string is shorter than its length says");

        Bytes out (size, 0);

        for (size_t i = 0; i < digits.size(); ++i)
        {
            const auto value = frameworkAlphabet.find (digits[i]);

            if (value == std::string_view::npos)
                throw UsageError ("the LV2 state string has a character outside its alphabet");

            for (size_t bit = 0; bit < 6; ++bit)
            {
                const auto position = i * 6 + bit;

                // The last character usually holds more bits than the data needs; those past the
                // stated size are ignored, which also keeps the write inside `out`.
                if (position < size * 8 && ((value >> bit) & 1) != 0)
                    out[position / 8] |= (std::uint8_t) (1u << (position % 8));
            }
        }

        return out;
    }

    // Gathers the bits in the order decodeFrameworkBase64 spreads them, so the two must change
    // together. The byte count in front is what tells the decoder where the data ends within the
    // last character.
    std::string encodeFrameworkBase64 (const Bytes& data)
    {
        // Rounds up to whole characters: 3 bytes are 24 bits and take 4, while 1 byte takes 13 / 6
        // = 2.
        const auto numChars = (data.size() * 8 + 5) / 6;
        std::string out = std::to_string (data.size()) + ".";

        for (size_t i = 0; i < numChars; ++i)
        {
            unsigned value = 0;

            for (size_t bit = 0; bit < 6; ++bit)
            {
                const auto position = i * 6 + bit;

                // Past the end of the data the bits of the last character stay zero, and the test
                // on position keeps the read inside `data`.
                if (position < data.size() * 8 && ((data[position / 8] >> (position % 8)) & 1) != 0)
                    value |= 1u << bit;
            }

            out += frameworkAlphabet[value];
        }

        return out;
    }

    //==============================================================================================
    // The plug-in's binary XML.

    constexpr std::uint32_t stateMagic = 0x21324356;

    // The state at the start of data: its XML text, and how many bytes it takes.
    std::pair<std::string, size_t> unwrapState (const Bytes& data)
    {
        // Nine bytes is the smallest state possible: the magic, the length and the closing NUL
        // around an empty text.
        if (data.size() < 9 || readLE32 (data.data()) != stateMagic)
            throw UsageError ("the stored state does not start with the binary XML magic");

        const auto length = (size_t) readLE32 (data.data() + 4);

        // Data longer than the state is accepted, because a wrapper may keep bytes of its own
        // behind it. The returned size tells the caller where those begin.
        if (length + 9 > data.size())
            throw UsageError ("the stored state is shorter than its header says");

        return { std::string (data.begin() + 8, data.begin() + 8 + (std::ptrdiff_t) length), length + 9 };
    }

    // The mirror of unwrapState. The length field counts the text without its NUL, so a text of 3
    // bytes makes a state of 12.
    Bytes wrapState (std::string_view xml)
    {
        Bytes out;
        appendLE (out, stateMagic, 4);
        appendLE (out, xml.size(), 4);
        out.insert (out.end(), xml.begin(), xml.end());
        out.push_back (0);
        return out;
    }

    //==============================================================================================
    // The VST3 preset container: "VST3", a 32-bit version, the 32-character class id, the 64-bit
    // offset of the chunk list; at that offset "List", a 32-bit count, then per chunk a 4-byte id
    // and its 64-bit offset and size.

    struct Vst3Container
    {
        // Must be exactly 40 bytes long: buildVst3 appends the list offset right behind it and
        // later patches it at index 40.
        Bytes header;                                   // the first 40 bytes, the list offset left out
        std::vector<std::pair<std::string, Bytes>> chunks;
    };

    // Takes the container apart into copies of its chunks, in the order of the list. The chunks'
    // old offsets are not kept, since buildVst3 works out new ones.
    Vst3Container parseVst3 (const Bytes& data)
    {
        // 48 bytes are the 40 of the header plus the 8 of the list offset that is read next.
        if (data.size() < 48 || std::string_view ((const char*) data.data(), 4) != "VST3")
            throw UsageError ("the VST3 chunk is not a VST3 preset container");

        const auto listOffset = readLE64 (data.data() + 40);

        if (listOffset + 8 > data.size() || std::string_view ((const char*) data.data() + listOffset, 4) != "List")
            throw UsageError ("the VST3 container has no chunk list");

        const auto count = readLE32 (data.data() + listOffset + 4);
        Vst3Container container { Bytes (data.begin(), data.begin() + 40), {} };

        for (std::uint32_t i = 0; i < count; ++i)
        {
            // Entries follow the 8 bytes of "List" and count, each 20 bytes long (4 for the id, 8
            // for the offset, 8 for the size), so the second entry starts at listOffset + 28.
            const auto entry = listOffset + 8 + (std::uint64_t) i * 20;

            // Checked for each entry before it is read, so a count that is too large ends in an
            // error at the end of the data.
            if (entry + 20 > data.size())
                throw UsageError ("the VST3 chunk list runs past the data");

            const auto offset = readLE64 (data.data() + entry + 4);
            const auto size = readLE64 (data.data() + entry + 12);

            if (offset + size > data.size())
                throw UsageError ("a VST3 chunk runs past the data");

            container.chunks.emplace_back (std::string ((const char*) data.data() + entry, 4),
                                           Bytes (data.begin() + (std::ptrdiff_t) offset, data.begin() + (std::ptrdiff_t) (offset + size)));
        }

        return container;
    }

    // Lays the chunks back to back after the 48-byte header and writes the list behind them with
    // fresh offsets and sizes, so a chunk may have grown or shrunk since parseVst3. One chunk of
    // 100 bytes sits at 48, the list at 148, and the whole takes 176 bytes.
    Bytes buildVst3 (const Vst3Container& container)
    {
        Bytes out = container.header;
        appendLE (out, 0, 8);  // the list offset, filled in below
        std::vector<std::uint64_t> offsets;

        for (const auto& [id, chunk] : container.chunks)
        {
            offsets.push_back (out.size());
            out.insert (out.end(), chunk.begin(), chunk.end());
        }

        // The list's position is known only once the chunks are written, so the eight zero bytes
        // reserved at 40 are overwritten now.
        const auto listOffset = out.size();

        for (int i = 0; i < 8; ++i)
            out[40 + (size_t) i] = (std::uint8_t) (listOffset >> (8 * i));

        out.insert (out.end(), { 'L', 'i', 's', 't' });
        appendLE (out, container.chunks.size(), 4);

        for (size_t i = 0; i < container.chunks.size(); ++i)
        {
            out.insert (out.end(), container.chunks[i].first.begin(), container.chunks[i].first.end());
            appendLE (out, offsets[i], 8);
            appendLE (out, container.chunks[i].second.size(), 8);
        }

        return out;
    }

    // Returns a reference into the container, so assigning to it changes what buildVst3 writes. It
    // is valid only while the container lives and its chunk list is not resized.
    Bytes& componentChunk (Vst3Container& container)
    {
        for (auto& [id, chunk] : container.chunks)
            if (id == "Comp")
                return chunk;

        throw UsageError ("the VST3 container has no component state");
    }

    //==============================================================================================
    // The session file. The host writes one element a line; a plug-in's processor is the block
    // from its <Processor ... type="lv2|vst3" ...> to the matching </Processor>.

    std::optional<std::string> attribute (std::string_view tag, std::string_view name)
    {
        // The space in front makes the whole name match: looking for "id" does not stop at an
        // attribute whose name merely ends in "id". The value comes back as it stands in the file,
        // with XML entities left undecoded.
        const auto key = " " + std::string (name) + "=\"";
        const auto start = tag.find (key);

        if (start == std::string_view::npos)
            return std::nullopt;

        const auto valueStart = start + key.size();
        const auto end = tag.find ('"', valueStart);
        return end == std::string_view::npos ? std::nullopt : std::optional (std::string (tag.substr (valueStart, end - valueStart)));
    }

    // Offsets into the session text: begin is at "<Processor", end at the start of the closing
    // tag. tag is the opening tag without its ">".
    struct Block { size_t begin, end; std::string tag; };

    // Looks at each processor in the session and insists on exactly one of the wanted format. With
    // two, the test could not tell which state it reads or replaces, so that is an error just like
    // none.
    Block findProcessor (const std::string& session, const std::string& format)
    {
        std::vector<Block> found;

        for (auto at = session.find ("<Processor "); at != std::string::npos; at = session.find ("<Processor ", at + 1))
        {
            const auto tagEnd = session.find ('>', at);
            const auto tag = session.substr (at, tagEnd - at);

            // A processor without a type gives an empty optional, which compares unequal to the
            // format and is passed over.
            if (attribute (tag, "type") == format)
            {
                // Takes the next closing tag after the opening one, which is the matching one only
                // as long as processors do not nest.
                const auto end = session.find ("</Processor>", tagEnd);

                if (end == std::string::npos)
                    throw UsageError ("the " + format + " processor in the session is not closed");

                found.push_back ({ at, end, tag });
            }
        }

        if (found.size() != 1)
            throw UsageError ("the session holds " + std::to_string (found.size()) + " " + format + " plug-ins, not one");

        return found.front();
    }

    std::filesystem::path sessionFile (const std::filesystem::path& dir, const std::string& snapshot)
    {
        return dir / (snapshot + ".ardour");
    }

    // LV2: plugins/<processor id>/<state-dir>/state.ttl, the state a quoted string under the key
    // that ends in ":StateString".
    std::filesystem::path lv2StateFile (const std::filesystem::path& dir, const std::string& session)
    {
        const auto block = findProcessor (session, "lv2");
        const auto lv2 = session.find ("<lv2 ", block.begin);

        // The search runs on to the end of the session, so a node found behind this block belongs
        // to something else and must not be used.
        if (lv2 == std::string::npos || lv2 > block.end)
            throw UsageError ("the LV2 processor has no <lv2> node");

        const auto id = attribute (block.tag, "id");
        const auto stateDir = attribute (session.substr (lv2, session.find ('>', lv2) - lv2), "state-dir");

        if (! id || ! stateDir)
            throw UsageError ("the LV2 processor names no state folder");

        return dir / "plugins" / *id / *stateDir / "state.ttl";
    }

    // Gives the begin and end offsets of the text between the quotes, quotes excluded, so that the
    // caller can both read it and replace it in place. The offsets hold until `ttl` is changed.
    std::pair<size_t, size_t> lv2StateString (const std::string& ttl)
    {
        const auto key = ttl.find (":StateString>");
        // A search that fails passes its npos on through the next two lines, so the one test on
        // `close` covers the key and both quotes. The next quote really is the end of the string,
        // since the framework's base64 alphabet has none.
        const auto open = key == std::string::npos ? key : ttl.find ('"', key);
        const auto close = open == std::string::npos ? open : ttl.find ('"', open + 1);

        if (close == std::string::npos)
            throw UsageError ("the LV2 state file holds no StateString");

        return { open + 1, close };
    }

    // Like lv2StateString, gives the offsets of the text between the tags; open + 7 steps over
    // "<chunk>" itself. The test against block.end keeps a chunk of a later processor from being
    // taken for this one's.
    std::pair<size_t, size_t> vst3Chunk (const std::string& session)
    {
        const auto block = findProcessor (session, "vst3");
        const auto open = session.find ("<chunk>", block.begin);
        const auto close = session.find ("</chunk>", block.begin);

        if (open == std::string::npos || close == std::string::npos || close > block.end)
            throw UsageError ("the VST3 processor holds no chunk");

        return { open + 7, close };
    }

    // Unpacks layer by layer down to the XML: session file, state file or chunk, base64, container
    // for VST3, then the binary XML. Whatever is not "lv2" is treated as VST3, so the caller must
    // have checked the format.
    std::string extractState (const std::filesystem::path& dir, const std::string& snapshot, const std::string& format)
    {
        const auto session = readFile (sessionFile (dir, snapshot));

        if (format == "lv2")
        {
            const auto ttl = readFile (lv2StateFile (dir, session));
            const auto [begin, end] = lv2StateString (ttl);
            return unwrapState (decodeFrameworkBase64 (std::string_view (ttl).substr (begin, end - begin))).first;
        }

        const auto [begin, end] = vst3Chunk (session);
        auto container = parseVst3 (decodeBase64 (std::string_view (session).substr (begin, end - begin)));
        return unwrapState (componentChunk (container)).first;
    }

    // Goes down the same layers as extractState and back up with the new XML. It replaces a state
    // and cannot add one, so the host must have saved the plug-in before. For LV2 only state.ttl
    // is written and the session file stays untouched; for VST3 the session file itself is
    // rewritten.
    void injectState (const std::filesystem::path& dir, const std::string& snapshot, const std::string& format, const std::string& xml)
    {
        const auto path = sessionFile (dir, snapshot);
        auto session = readFile (path);

        if (format == "lv2")
        {
            const auto ttlPath = lv2StateFile (dir, session);
            auto ttl = readFile (ttlPath);
            const auto [begin, end] = lv2StateString (ttl);
            ttl.replace (begin, end - begin, encodeFrameworkBase64 (wrapState (xml)));
            writeFile (ttlPath, ttl);
            return;
        }

        const auto [begin, end] = vst3Chunk (session);
        auto container = parseVst3 (decodeBase64 (std::string_view (session).substr (begin, end - begin)));
        // A reference, not a copy: the assignment to `component` below has to land in `container`,
        // which is what buildVst3 encodes.
        auto& component = componentChunk (container);

        // The wrapper's own data after the state (bypass and the like) stays as it was.
        const auto oldLength = unwrapState (component).second;
        // Built apart from `component` because the tail still has to be copied out of the old
        // bytes before they are replaced. oldLength includes the NUL, so the tail begins right
        // behind the old state.
        auto replaced = wrapState (xml);
        replaced.insert (replaced.end(), component.begin() + (std::ptrdiff_t) oldLength, component.end());
        component = std::move (replaced);

        session.replace (begin, end - begin, encodeBase64 (buildVst3 (container)));
        writeFile (path, session);
    }

    //==============================================================================================
    // The state's XML: one line of elements; only PARAM and STEP elements are read or changed.

    struct Element
    {
        // Offsets into the XML that elements() was given. They are stale as soon as that string
        // changes length in front of the element.
        size_t begin = 0, end = 0;   // the element's text, "<" to "/>"
        // A list and not a map, so that text() writes the attributes back in their original order.
        std::vector<std::pair<std::string, std::string>> attributes;

        // Returns a pointer to the stored value, or null if there is no such attribute. A set()
        // that adds an attribute may move the list and leave the pointer dangling.
        const std::string* get (std::string_view name) const
        {
            for (const auto& [key, value] : attributes)
                if (key == name)
                    return &value;

            return nullptr;
        }

        // Overwrites the value where the attribute stands, or appends a new attribute at the end,
        // so names are not doubled and the order of the others is kept.
        void set (const std::string& name, const std::string& value)
        {
            for (auto& [key, old] : attributes)
                if (key == name) { old = value; return; }

            attributes.emplace_back (name, value);
        }

        // Values are written exactly as elements() read them, with no escaping on either side, so
        // entities in the saved text come through unchanged.
        std::string text (std::string_view tagName) const
        {
            std::string out = "<" + std::string (tagName);

            for (const auto& [key, value] : attributes)
                out += " " + key + "=\"" + value + "\"";

            return out + "/>";
        }
    };

    // A small scanner for self-closing elements whose attributes are written name="value" with
    // double quotes; it is no general XML parser. `<PARAM id="a" value="1"/>` gives the pairs (id,
    // a) and (value, 1). No match gives an empty list.
    std::vector<Element> elements (const std::string& xml, std::string_view tagName)
    {
        std::vector<Element> found;
        // The trailing space makes the tag name match as a whole; without it "<PARAM" would also
        // find "<PARAMETERS".
        const auto open = "<" + std::string (tagName) + " ";

        for (auto at = xml.find (open); at != std::string::npos; at = xml.find (open, at + 1))
        {
            Element element;
            element.begin = at;
            auto p = at + open.size();

            while (true)
            {
                while (p < xml.size() && xml[p] == ' ')
                    ++p;

                // Tested only between attributes, so a "/>" inside a quoted value does not end the
                // element.
                if (xml.compare (p, 2, "/>") == 0)
                {
                    element.end = p + 2;
                    break;
                }

                const auto eq = xml.find ("=\"", p);
                const auto close = eq == std::string::npos ? eq : xml.find ('"', eq + 2);

                if (close == std::string::npos)
                    throw UsageError ("cannot read a <" + std::string (tagName) + "> element of the state");

                element.attributes.emplace_back (xml.substr (p, eq - p), xml.substr (eq + 2, close - eq - 2));
                p = close + 1;
            }

            found.push_back (std::move (element));
        }

        return found;
    }

    struct Recipe
    {
        std::map<std::string, double> params;
        // readRecipe puts at least one note into each entry, and makeState relies on that when it
        // takes the smallest.
        std::map<int, std::vector<int>> steps;                     // active steps and their chords
        // Kept apart from the steps, so a step that is off can carry locks too.
        std::map<int, std::map<std::string, double>> locks;
        std::vector<std::string> mappings;                         // MAP elements, as the state writes them
    };

    // Reads one item a line and stops at the first line it cannot read. A later param or lock line
    // for the same target replaces the earlier one, while a second step line for the same index
    // adds its notes to the chord.
    Recipe readRecipe (const std::filesystem::path& path)
    {
        Recipe recipe;
        std::istringstream lines (readFile (path));
        std::string line;

        while (std::getline (lines, line))
        {
            // Cuts the comment off. Without a '#', find gives npos and the whole line stays; a
            // line with nothing left is skipped below.
            line = line.substr (0, line.find ('#'));
            std::istringstream words (line);
            std::string kind;

            if (! (words >> kind))
                continue;

            // Stays false if no branch below knows the word, so a misspelled kind is reported like
            // a line with missing fields.
            bool ok = false;

            if (kind == "param")
            {
                std::string id;
                double value;
                ok = static_cast<bool> (words >> id >> value);
                recipe.params[id] = value;
            }
            else if (kind == "step")
            {
                int index;
                std::string notes;
                // Reads up to the next white space, so a chord has to be written without spaces:
                // "60,64,67".
                ok = static_cast<bool> (words >> index >> notes);
                std::istringstream list (notes);

                for (std::string note; std::getline (list, note, ',');)
                    recipe.steps[index].push_back (std::stoi (note));

                // The plug-in saves a chord lowest note first.
                std::sort (recipe.steps[index].begin(), recipe.steps[index].end());
            }
            else if (kind == "map")
            {
                int controller, channel, pickup;
                std::string parameter, mode;
                ok = static_cast<bool> (words >> controller >> channel >> parameter >> mode >> pickup);
                // Turned into text at once, because makeState only copies the mappings in and
                // never looks inside them.
                recipe.mappings.push_back ("<MAP controller=\"" + std::to_string (controller) + "\" channel=\"" + std::to_string (channel)
                                           + "\" parameter=\"" + parameter + "\" mode=\"" + mode + "\" pickup=\"" + std::to_string (pickup) + "\"/>");
            }
            else if (kind == "lock")
            {
                int index;
                std::string id;
                double value;
                ok = static_cast<bool> (words >> index >> id >> value);
                recipe.locks[index][id] = value;
            }

            if (! ok)
                throw UsageError ("cannot read the recipe line: " + line);
        }

        return recipe;
    }

    // Ten significant digits without trailing zeros: 300 becomes "300" and 0.1 becomes "0.1", not
    // the longer digits of its nearest double.
    std::string formatNumber (double value)
    {
        std::ostringstream out;
        out.precision (10);
        out << value;
        return out.str();
    }

    std::string joinNotes (const std::vector<int>& notes)
    {
        std::string out;

        for (const auto note : notes)
            out += (out.empty() ? "" : ",") + std::to_string (note);

        return out;
    }

    // Replaces each element by its new text, from the last to the first so that the earlier
    // positions stay valid.
    void rewrite (std::string& xml, std::vector<Element>& found, std::string_view tagName)
    {
        // Works backwards because a new text may differ in length from the old one, which shifts
        // what comes after it and nothing before. The offsets in `found` no longer fit the XML
        // afterwards.
        for (auto it = found.rbegin(); it != found.rend(); ++it)
            xml.replace (it->begin, it->end - it->begin, it->text (tagName));
    }

    // Sets the recipe's values in a copy of a state the plug-in saved itself, so what the recipe
    // does not name keeps its saved value, apart from the steps, which are switched on or off as a
    // whole.
    std::string makeState (std::string xml, const Recipe& recipe)
    {
        auto params = elements (xml, "PARAM");
        // Remembers which recipe ids were met in the state. An id left over is an error, since a
        // misspelled parameter would otherwise simply have no effect on the test.
        std::set<std::string> set;

        for (auto& param : params)
        {
            if (const auto* id = param.get ("id"); id != nullptr && recipe.params.count (*id) != 0)
            {
                param.set ("value", formatNumber (recipe.params.at (*id)));
                set.insert (*id);
            }
        }

        for (const auto& [id, value] : recipe.params)
            if (set.count (id) == 0)
                throw UsageError ("the saved state has no parameter " + id);

        rewrite (xml, params, "PARAM");

        // Must be searched for only now: rewriting the parameters has shifted the text, and
        // offsets taken earlier would point to the wrong places.
        auto steps = elements (xml, "STEP");

        if (steps.size() != 16)
            throw UsageError ("the saved state holds " + std::to_string (steps.size()) + " steps, not 16");

        for (auto& step : steps)
        {
            const auto* indexText = step.get ("index");
            const auto index = indexText != nullptr ? std::stoi (*indexText) : -1;
            const auto chord = recipe.steps.find (index);
            // Set on every step, so that steps active in the saved state but not named in the
            // recipe are switched off. Their notes stay as they were.
            step.set ("active", chord != recipe.steps.end() ? "1" : "0");

            if (chord != recipe.steps.end())
            {
                // The state keeps a chord twice: "note" holds its lowest note and "notes" the full
                // list. Both are set so that they agree; 64 and 60 give "60" and "60,64".
                step.set ("note", std::to_string (*std::min_element (chord->second.begin(), chord->second.end())));
                step.set ("notes", joinNotes (chord->second));
            }

            // Done for inactive steps as well. set() adds the attribute if the step had no lock
            // for this parameter yet.
            if (const auto locks = recipe.locks.find (index); locks != recipe.locks.end())
                for (const auto& [id, value] : locks->second)
                    step.set (id, formatNumber (value));
        }

        rewrite (xml, steps, "STEP");

        if (! recipe.mappings.empty())
        {
            // The block goes right before the last closing tag and so becomes the last child. A
            // state that already has a MIDIMAP is refused, because this would put a second one
            // beside it.
            const auto end = xml.rfind ("</PARAMETERS>");

            if (end == std::string::npos || xml.find ("<MIDIMAP") != std::string::npos)
                throw UsageError ("the saved state has no place for MIDI mappings");

            std::string map = "<MIDIMAP>";

            for (const auto& mapping : recipe.mappings)
                map += mapping;

            xml.insert (end, map + "</MIDIMAP>");
        }

        return xml;
    }

    // A small absolute margin for values near zero plus a part of the expected value b: for 300
    // the margin is about 0.03, for 0 it is 0.00001. b must therefore be the expected value.
    bool sameValue (double a, double b)
    {
        return std::abs (a - b) <= 1.0e-5 + 1.0e-4 * std::abs (b);
    }

    // Two attribute values agree as numbers when both are numbers (the plug-in writes 300 back
    // as "300.0000305175781"), else as text.
    bool sameAttribute (const std::string& a, const std::string& b)
    {
        char* endA = nullptr;
        char* endB = nullptr;
        const auto x = std::strtod (a.c_str(), &endA);
        const auto y = std::strtod (b.c_str(), &endB);

        // A text is a number only if strtod read it to its end. "60,64" stops at the comma, so
        // chords are compared as text. The empty string has to be ruled out separately, because
        // there the end pointer also stands on the closing NUL.
        if (! a.empty() && ! b.empty() && *endA == '\0' && *endB == '\0')
            return sameValue (x, y);

        return a == b;
    }

    // The saved state holds every parameter and every step of the expected one with the same
    // values, except for the overrides ("id=value", values set through the host since).
    int checkState (const std::string& saved, const std::string& expected, const std::vector<std::string>& overrides)
    {
        std::map<std::string, std::string> changed;

        for (const auto& item : overrides)
        {
            // Splits at the first '='. If an id is given twice, the last value counts.
            const auto eq = item.find ('=');

            if (eq == std::string::npos)
                throw UsageError ("an expected value reads id=value, not " + item);

            changed[item.substr (0, eq)] = item.substr (eq + 1);
        }

        int problems = 0;
        // Prints and counts instead of stopping, so one run shows all the differences it finds.
        auto report = [&problems] (const std::string& text) { std::cout << "  MISMATCH " << text << "\n"; ++problems; };

        auto byKey = [] (const std::string& xml, std::string_view tagName, std::string_view key)
        {
            std::map<std::string, Element> found;

            // The first of several elements with the same key is kept, and elements without the
            // key are left out. The key is copied into the map entry before the element is moved,
            // so `value` is still good when it is read.
            for (auto& element : elements (xml, tagName))
                if (const auto* value = element.get (key))
                    found.emplace (*value, std::move (element));

            return found;
        };

        const auto savedParams = byKey (saved, "PARAM", "id");
        const auto expectedParams = byKey (expected, "PARAM", "id");

        // Walks the expected parameters only, so a parameter that exists just in the saved state
        // is not a mismatch.
        for (const auto& [id, element] : expectedParams)
        {
            const auto* want = element.get ("value");
            const auto override = changed.find (id);
            // An override wins over the expected file; an expected parameter without a value
            // counts as empty text.
            const auto wanted = override != changed.end() ? override->second : (want != nullptr ? *want : "");
            const auto found = savedParams.find (id);
            const auto* value = found != savedParams.end() ? found->second.get ("value") : nullptr;

            if (value == nullptr)
                report (id + ": missing");
            else if (! sameAttribute (*value, wanted))
                report (id + ": " + *value + ", expected " + wanted);
        }

        // Catches a misspelled override, which the loop above would never look at.
        for (const auto& [id, value] : changed)
            if (expectedParams.count (id) == 0)
                report (id + ": set through the host, but not a parameter of the state");

        const auto savedSteps = byKey (saved, "STEP", "index");
        const auto expectedSteps = byKey (expected, "STEP", "index");

        if (expectedSteps.size() != 16 || savedSteps.size() != 16)
            report ("16 steps expected, the saved state holds " + std::to_string (savedSteps.size()));

        for (const auto& [index, element] : expectedSteps)
        {
            const auto found = savedSteps.find (index);

            if (found == savedSteps.end())
            {
                report ("step " + index + ": missing");
                continue;
            }

            // The names of both sides together, so that an attribute present on one side only,
            // such as a lock that was lost or appeared, is reported as "(none)" against its value.
            std::set<std::string> names;

            for (const auto& [name, value] : element.attributes) names.insert (name);
            for (const auto& [name, value] : found->second.attributes) names.insert (name);

            for (const auto& name : names)
            {
                const auto* want = element.get (name);
                const auto* value = found->second.get (name);

                if (want == nullptr || value == nullptr || ! sameAttribute (*value, *want))
                    report ("step " + index + ": " + name + "=\"" + (value != nullptr ? *value : "(none)")
                            + "\", expected \"" + (want != nullptr ? *want : "(none)") + "\"");
            }
        }

        std::cout << "  " << expectedParams.size() << " parameters and " << expectedSteps.size() << " steps compared, "
                  << problems << " mismatches\n";
        return problems == 0 ? 0 : 1;
    }

    //==============================================================================================
    // WAV: integer PCM of 16, 24 or 32 bits or 32-bit float, any number of channels, read as the
    // largest magnitude over the channels at each frame.

    struct Audio
    {
        // Used for the file's length and the printed peak; the onsets are searched in
        // audibleLevel, which has the same number of entries.
        std::vector<float> level;   // per frame, the largest |sample| over the channels

        // The same through a 20 Hz high-pass (second-order Butterworth): what is heard as
        // sound, without what lies below hearing (a DC blocker's slow tail between notes).
        std::vector<float> audibleLevel;
        int sampleRate = 0;
        int channels = 0;
        int bits = 0;
        bool isFloat = false;
    };

    // Walks the RIFF chunks until the data chunk, decodes it and returns there, so later chunks
    // are not looked at. The format chunk has to come before the data.
    Audio readWav (const std::filesystem::path& path)
    {
        const auto file = readFile (path);
        const auto* data = (const std::uint8_t*) file.data();

        if (file.size() < 12 || file.compare (0, 4, "RIFF") != 0 || file.compare (8, 4, "WAVE") != 0)
            throw UsageError (path.string() + " is not a WAV file");

        Audio audio;
        int format = 0, blockAlign = 0;

        for (size_t at = 12; at + 8 <= file.size();)
        {
            const auto id = file.substr (at, 4);
            const auto size = (size_t) readLE32 (data + at + 4);
            const auto body = at + 8;

            // Only the data chunk may claim more than the file holds; it is cut to what is there
            // further down. Other chunks must be complete, since their fields are read directly.
            if (body + size > file.size() && id != "data")
                throw UsageError (path.string() + " has a chunk that runs past its end");

            if (id == "fmt " && size >= 16)
            {
                format = data[body] | (data[body + 1] << 8);
                audio.channels = data[body + 2] | (data[body + 3] << 8);
                audio.sampleRate = (int) readLE32 (data + body + 4);
                blockAlign = data[body + 12] | (data[body + 13] << 8);
                audio.bits = data[body + 14] | (data[body + 15] << 8);

                if (format == 0xfffe && size >= 26)   // extensible: the sub-format's first two bytes
                    format = data[body + 24] | (data[body + 25] << 8);
            }
            else if (id == "data")
            {
                if (format != 1 && format != 3)
                    throw UsageError (path.string() + ": a WAV format this reads (PCM or float) before the data");

                audio.isFloat = format == 3;
                const auto bytesPerSample = audio.bits / 8;

                // After this test blockAlign is at least 2, because there is a channel and a
                // sample takes 2 to 4 bytes. The division by it below depends on that.
                if (audio.channels < 1 || blockAlign != audio.channels * bytesPerSample
                    || (audio.isFloat ? audio.bits != 32 : (audio.bits != 16 && audio.bits != 24 && audio.bits != 32)))
                    throw UsageError (path.string() + ": unsupported sample layout");

                // A rendered file may state a larger data size than it has, so the smaller one
                // counts. The division then drops an incomplete last frame.
                const auto available = std::min (size, file.size() - body);
                const auto frames = available / (size_t) blockAlign;
                audio.level.resize (frames);
                audio.audibleLevel.resize (frames);

                // The cutoff as an angle per sample, about 0.0026 at 48000 Hz. The coefficients
                // are divided by a0 here, so the loop needs no division per sample.
                const auto w = 2.0 * 3.14159265358979323846 * 20.0 / (double) audio.sampleRate;
                const auto alpha = std::sin (w) / std::sqrt (2.0), cosw = std::cos (w), a0 = 1.0 + alpha;
                const double b0 = (1.0 + cosw) / 2.0 / a0, b1 = -(1.0 + cosw) / a0, b2 = b0, a1 = -2.0 * cosw / a0, a2 = (1.0 - alpha) / a0;
                // The filter's memory, one set for each channel so that the channels do not mix.
                // It starts at zero, as if silence came before the file.
                std::vector<std::array<double, 4>> highPass ((size_t) audio.channels);   // x1, x2, y1, y2

                for (size_t frame = 0; frame < frames; ++frame)
                {
                    float largest = 0.0f, audible = 0.0f;

                    for (int channel = 0; channel < audio.channels; ++channel)
                    {
                        // In a stereo 16-bit file, channel 1 of frame 10 starts 42 bytes into the
                        // data: 10 * 4 + 1 * 2.
                        const auto* p = data + body + frame * (size_t) blockAlign + (size_t) (channel * bytesPerSample);
                        // Integer samples are scaled by the full range of their width into -1 to
                        // 1. A 24-bit sample is put in the top three bytes of a 32-bit number
                        // first, so that the shift back down by 8 carries its sign along: FF FF FF
                        // becomes -1, not 16777215.
                        float value;

                        if (audio.isFloat)
                        {
                            const auto bitsValue = readLE32 (p);
                            static_assert (sizeof (float) == 4);
                            // Copies the bit pattern, since a cast would convert the number
                            // instead of reinterpreting it.
                            std::memcpy (&value, &bitsValue, 4);
                        }
                        else if (audio.bits == 16)
                            value = (float) (std::int16_t) (p[0] | (p[1] << 8)) / 32768.0f;
                        else if (audio.bits == 24)
                            value = (float) ((std::int32_t) ((std::uint32_t) p[0] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 24) >> 8) / 8388608.0f;
                        else
                            value = (float) ((double) (std::int32_t) readLE32 (p) / 2147483648.0);

                        largest = std::max (largest, std::abs (value));

                        auto& h = highPass[(size_t) channel];
                        // Uses the two previous inputs and outputs. The next line then moves the
                        // history on by one sample, building the new array from the old values
                        // before it is assigned, and so has to come after this one.
                        const auto y = b0 * value + b1 * h[0] + b2 * h[1] - a1 * h[2] - a2 * h[3];
                        h = { (double) value, h[0], y, h[2] };
                        audible = std::max (audible, (float) std::abs (y));
                    }

                    audio.level[frame] = largest;
                    audio.audibleLevel[frame] = audible;
                }

                return audio;
            }

            // RIFF chunks start at even offsets, so a chunk of odd size is followed by one pad
            // byte that its size does not count.
            at = body + size + (size & 1);
        }

        throw UsageError (path.string() + " has no audio data");
    }

    // A note starts where the sound rises out of silence: the first sample above the floor
    // after at least `quietFrames` below it, counted only if the sound then reaches `loud`
    // within `riseFrames` (so that a stray tail sample does not count). The file's start
    // counts as silence before it.
    std::vector<long> findOnsets (const std::vector<float>& level, float floor, float loud, long quietFrames, long riseFrames)
    {
        std::vector<long> onsets;
        // Starts as if enough silence had passed, so a note that sounds from frame 0 is found.
        long quiet = quietFrames;
        const auto frames = (long) level.size();

        for (long i = 0; i < frames; ++i)
        {
            // A tone falls below the floor for a moment at each zero crossing. Such dips count as
            // quiet too, so quietFrames must be longer than they are, or one note would be split
            // into several.
            if (level[(size_t) i] <= floor)
            {
                ++quiet;
                continue;
            }

            if (quiet >= quietFrames)
            {
                // The window is cut at the end of the file, which keeps the search inside `level`.
                const auto until = std::min (frames, i + riseFrames);

                if (std::any_of (level.begin() + i, level.begin() + until, [loud] (float v) { return v >= loud; }))
                    onsets.push_back (i);
            }

            // Reset even if the sound did not get loud enough: after a stray sample the full
            // stretch of quiet has to pass again before an onset can count.
            quiet = 0;
        }

        return onsets;
    }

    // stol stops at the first character it cannot use, so "12x" would pass as 12; comparing `used`
    // with the length refuses it. Text with no number at its start makes stol itself throw, which
    // main also reports as status 2.
    long parseLong (const std::string& text)
    {
        std::size_t used = 0;
        const auto value = std::stol (text, &used);

        if (used != text.size())
            throw UsageError ("not a whole number: " + text);

        return value;
    }

    // Works out which grid lines should sound, matches each onset found to its nearest line, and
    // counts as problems both the onsets that do not fit and the lines that stayed silent. period
    // must be above zero; run checks that.
    int checkOnsets (const std::filesystem::path& wav, const Recipe& recipe, long period, long origin, long tolerance)
    {
        const auto audio = readWav (wav);
        const auto rate = (double) audio.sampleRate;
        const auto frames = (long) audio.level.size();
        // The floor is -60 dBFS and the loudness to reach -40 dBFS. The times are 10 ms of quiet
        // and 20 ms to rise, which is 480 and 960 frames at 48000 Hz.
        const auto onsets = findOnsets (audio.audibleLevel, 1.0e-3f, 1.0e-2f, (long) (0.010 * rate), (long) (0.020 * rate));

        // A recipe that does not set the length is taken to play all 16 steps.
        const auto length = recipe.params.count ("sequencerLength") != 0 ? (long) recipe.params.at ("sequencerLength") : 16;

        // The steps that play: grid line n sounds the step n mod the pattern length. A line too
        // close to the end to rise in time is not expected.
        std::set<long> expected;

        // Starts early enough to catch lines before the origin. With origin 13000 and period 6000
        // it begins at n = -3: that line falls at -5000 and is dropped by the test on `at`, while
        // n = -2 at 1000 is kept.
        for (long n = -origin / period - 1; n * period + origin < frames - (long) (0.020 * rate); ++n)
        {
            const auto at = n * period + origin;
            // The remainder of a negative number is negative in C++, so the length is added and
            // the remainder taken again: with length 16, line -1 sounds step 15.
            const auto step = ((n % length) + length) % length;

            if (at >= 0 && recipe.steps.count ((int) step) != 0)
                expected.insert (n);
        }

        const auto peak = audio.level.empty() ? 0.0f : *std::max_element (audio.level.begin(), audio.level.end());
        // The peak comes from the unfiltered level. Silence is printed as minus infinity without
        // taking the logarithm of zero.
        std::printf ("  %s: %ld frames at %d Hz, %d channels, %d-bit %s, peak %.1f dBFS\n", wav.filename().c_str(), frames,
                     audio.sampleRate, audio.channels, audio.bits, audio.isFloat ? "float" : "integer",
                     peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -INFINITY);

        int problems = 0;
        double sumOffset = 0.0, largestOffset = 0.0;
        std::set<long> heard;

        for (const auto onset : onsets)
        {
            // The nearest grid line. With origin 1000 and period 6000, an onset at 13010 gives n =
            // 2 and an offset of 10 samples; a negative offset means too early.
            const auto n = (long) std::lround ((double) (onset - origin) / (double) period);
            const auto offset = onset - (n * period + origin);
            sumOffset += (double) offset;
            largestOffset = std::max (largestOffset, std::abs ((double) offset));

            const auto step = ((n % length) + length) % length;
            const char* verdict = "ok";

            // The order matters: only an onset within the tolerance and on an expected line
            // reaches the insert that marks the line as heard. A note that comes too late is
            // therefore counted twice, once as off the grid and once as missing.
            if (std::abs (offset) > tolerance)
                verdict = "OFF THE GRID";
            else if (expected.count (n) == 0)
                verdict = "NOT IN THE PATTERN";
            else if (! heard.insert (n).second)
                verdict = "TWICE ON ONE LINE";

            if (std::string_view (verdict) != "ok")
                ++problems;

            std::printf ("    onset at %8ld (%8.4f s)  sixteenth %3ld, step %2ld, %+6ld samples (%+7.3f ms)  %s\n",
                         onset, (double) onset / rate, n, step, offset, 1000.0 * (double) offset / rate, verdict);
        }

        for (const auto n : expected)
        {
            if (heard.count (n) == 0)
            {
                std::printf ("    MISSING onset at sixteenth %ld (sample %ld)\n", n, n * period + origin);
                ++problems;
            }
        }

        // At least 1, so that a file without onsets does not divide by zero. The mean and the
        // largest offset include onsets that were off the grid.
        const auto count = (double) std::max<size_t> (onsets.size(), 1);
        std::printf ("  onsets %zu of %zu expected; offset from the grid: mean %+.3f ms, largest %.3f ms (tolerance %.3f ms)\n",
                     onsets.size(), expected.size(), 1000.0 * sumOffset / count / rate, 1000.0 * largestOffset / rate,
                     1000.0 * (double) tolerance / rate);

        return problems == 0 ? 0 : 1;
    }

    // Picks the command by its name and its number of arguments; a known command with the wrong
    // count falls through to the usage error at the end. The return value becomes the exit status.
    int run (const std::vector<std::string>& args)
    {
        const auto usage = [] { throw UsageError ("usage: see the comment at the top of HostCheck.cpp"); };

        if (args.empty())
            usage();

        const auto& command = args[0];

        // Hands the format back so that it can be checked right inside the calls below, before a
        // file is touched. extractState and injectState count on this.
        auto checkFormat = [] (const std::string& format)
        {
            if (format != "lv2" && format != "vst3")
                throw UsageError ("the format is lv2 or vst3, not " + format);

            return format;
        };

        if (command == "extract" && args.size() == 5)
        {
            // The state is extracted before writeFile opens its target, so a failed extraction
            // leaves an existing output file as it was.
            writeFile (args[4], extractState (args[1], args[2], checkFormat (args[3])));
            return 0;
        }

        if (command == "inject" && args.size() == 5)
        {
            injectState (args[1], args[2], checkFormat (args[3]), readFile (args[4]));
            return 0;
        }

        if (command == "make-state" && args.size() == 4)
        {
            writeFile (args[3], makeState (readFile (args[1]), readRecipe (args[2])));
            return 0;
        }

        // Whatever follows the two files is an override; with exactly three arguments the list is
        // empty.
        if (command == "check-state" && args.size() >= 3)
            return checkState (readFile (args[1]), readFile (args[2]), { args.begin() + 3, args.end() });

        // Nine arguments are the command, the two files and three pairs of option and value.
        if (command == "onsets" && args.size() == 9)
        {
            std::map<std::string, long> options;

            // The pairs may come in any order. An unknown or repeated name takes the place of a
            // needed one, which the next test then finds missing.
            for (size_t i = 3; i + 1 < args.size(); i += 2)
                options[args[i]] = parseLong (args[i + 1]);

            if (options.count ("--period") == 0 || options.count ("--origin") == 0 || options.count ("--tolerance") == 0
                || options["--period"] <= 0)
                usage();

            return checkOnsets (args[1], readRecipe (args[2]), options["--period"], options["--origin"], options["--tolerance"]);
        }

        usage();
        // Not reached, since usage() throws; it only gives the function a value to return on this
        // path.
        return 2;
    }
}

int main (int argc, char** argv)
{
    // Also catches the standard library's own exceptions, such as stoi on text that is not a
    // number, so that bad input ends with a message and status 2.
    try
    {
        // Leaves out the program's name, so args[0] in run is the command.
        return run ({ argv + 1, argv + argc });
    }
    catch (const std::exception& e)
    {
        std::cerr << "HostCheck: " << e.what() << "\n";
        return 2;
    }
}
