#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace store {

enum class FieldType { Unknown, String, AutoInc };

enum class TableState { Inactive, Browse, Edit, Insert, SetKey };

// Index options, combined as bit flags.
enum IndexOption : unsigned { ixNone = 0, ixPrimary = 1, ixUnique = 2 };

struct FieldDef
{
    std::string name;
    FieldType type = FieldType::Unknown;
    std::uint16_t size = 0; // characters (code points) for text fields, 0 otherwise
    bool required = false;
};

struct IndexDef
{
    std::string name;
    std::string fields; // field names joined by ";"
    unsigned options = ixNone;
};

// The definitions a table is created from; numbered in the order of adding.
class FieldDefs
{
public:
    void clear() { m_defs.clear(); }
    void add(const std::string &name, FieldType type, std::uint16_t size, bool required)
    {
        m_defs.push_back({ name, type, size, required });
    }
    int count() const { return static_cast<int>(m_defs.size()); }
    const FieldDef &operator[](int i) const { return m_defs.at(static_cast<size_t>(i)); }
    const std::vector<FieldDef> &items() const { return m_defs; }

private:
    std::vector<FieldDef> m_defs;
};

class IndexDefs
{
public:
    void clear() { m_defs.clear(); }
    void add(const std::string &name, const std::string &fields, unsigned options)
    {
        m_defs.push_back({ name, fields, options });
    }
    int count() const { return static_cast<int>(m_defs.size()); }
    const IndexDef &operator[](int i) const { return m_defs.at(static_cast<size_t>(i)); }
    const std::vector<IndexDef> &items() const { return m_defs; }

private:
    std::vector<IndexDef> m_defs;
};

} // namespace store
