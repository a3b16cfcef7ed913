#pragma once
// One HL7 segment split into numbered fields. Field 0 is the segment name;
// MSH counts its field separator as field 1, as the HL7 standard does, so
// that MSH field numbers match the standard's. Components, repetitions and
// escape sequences are left inside their field.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CSegment {
public:
    CSegment();
    explicit CSegment(const std::string& text);
    // A copy holds its own text, whatever the original borrowed.
    CSegment(const CSegment& other);
    CSegment& operator=(const CSegment& other);
    virtual ~CSegment();

    // Splits the segment text; false when already parsed or the text is empty.
    bool Parse(const std::string& text);

    bool IsEmpty() const { return m_name.empty(); }
    bool IsNamed(const std::string& name) const { return m_name == name; }
    bool IsFHS() const { return IsNamed("FHS"); }
    bool IsFTS() const { return IsNamed("FTS"); }
    bool IsMSH() const { return IsNamed("MSH"); }
    bool IsORC() const { return IsNamed("ORC"); }
    bool IsPID() const { return IsNamed("PID"); }
    bool IsPV1() const { return IsNamed("PV1"); }
    bool IsGT1() const { return IsNamed("GT1"); }
    bool IsIN1() const { return IsNamed("IN1"); }
    bool IsOBR() const { return IsNamed("OBR"); }
    bool IsOBX() const { return IsNamed("OBX"); }

    std::string getName() const { return m_name; }
    bool IsParsed() const { return m_parsed; }

    // The field's text; a number outside the segment gives the empty text.
    std::string getField(int number) const;
    int getFieldCount() const { return static_cast<int>(m_fields.size()); }

private:
    friend class CHL7;
    // Splits the segment that lies at [offset, offset + length) of `source`
    // without copying it: `source` (a batch held by its CHL7) outlives the
    // segment, and may grow meanwhile.
    bool ParseAt(const std::string& source, size_t offset, size_t length);
    // Takes the name and the places of the fields of `text`, which ends
    // where the segment ends.
    bool Split(std::string_view text);
    const std::string& Source() const { return m_source ? *m_source : m_text; }

    // Where a field lies in the segment's text. A batch of results is held
    // whole while it is filed, so a field costs a few bytes beside its text,
    // not a string and a tree node of its own.
    struct Field {
        std::uint32_t offset;
        std::uint32_t length;
    };
    static constexpr std::uint32_t kSeparatorField = UINT32_MAX; // MSH's field 1, "|"

    bool m_parsed = false;
    std::string m_name;
    std::string m_text;                     // the text, unless it lies in m_source
    const std::string* m_source = nullptr;  // where the text lies, when borrowed
    std::uint32_t m_base = 0;               // and from where
    std::uint32_t m_length = 0;             // the text's length
    std::vector<Field> m_fields;
};
