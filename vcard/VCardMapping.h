#pragma once

#include "vcard/Contact.h"
#include "vcard/VCard.h"

#include <cstddef>
#include <string>

namespace vcard {

// The eleven fields of a card, and which of its properties each was read from.
struct VCardMapping
{
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    Fields fields; // empty when there is a problem
    std::string problem;
    bool nameFromN = false; // else from FN (no N, or one with neither name)
    std::size_t n = kNone; // the first N, even when FN gave the name
    std::size_t address = kNone; // the ADR that gave street, city and postal code
    std::size_t telephone = kNone;
    std::size_t mobile = kNone;
    std::size_t fax = kNone;
    std::size_t email = kNone;
    std::size_t website = kNone;
};

// Maps a card's properties to the eleven fields, one property after the other, so that a card
// can be mapped while it is read without being kept: N's family and given name (else FN's last
// word and the words before it), the most preferred ADR's street (its last word, when it starts
// with a digit, is the house number), locality and postal code, the most preferred TEL of each
// kind (cell, fax, any other), EMAIL and URL.
class VCardMapper
{
public:
    // The property at that place among the card's properties, in their order.
    void take(const VCardProperty &property, std::size_t index);
    // ended: whether the card had its END:VCARD.
    VCardMapping finish(bool ended) const;

    // Whether the mapping reads properties of that (upper-case) name.
    static bool reads(std::string_view name);

private:
    struct Choice
    {
        std::string value;
        int pref = 0;
        std::size_t index = VCardMapping::kNone;

        void offer(std::string text, int rank, std::size_t at);
    };

    void takeValue(const VCardProperty &property, std::size_t index);
    void takeTelephone(std::string number, const VCardProperty &property, std::size_t index);

    std::string m_version;
    std::size_t m_n = VCardMapping::kNone;
    std::string m_family;
    std::string m_given;
    std::string m_formatted;
    Choice m_address; // decoded, its components still escaped
    Choice m_mobile;
    Choice m_fax;
    Choice m_telephone;
    Choice m_email;
    Choice m_website;
    std::string m_problem;
};

// The card mapped at once; a card whose lines were dropped has a problem.
VCardMapping mapCard(const VCard &card);

} // namespace vcard
