// XML scanner of the network library: reads values out of an XML text in
// place, without building a tree and without allocating. Elements are found
// by dotted paths ("root.device.UDN"; a leading "." searches inside the given
// element; "%*" in a component matches any run of characters, so
// "%*:Envelope" finds the envelope under any namespace prefix), walked as
// siblings, and read as text (entities and CDATA decoded), integers or IPv4
// addresses.
//
// Threads: pure functions over the caller's text; reentrant.
// Positions are pointers into the caller's NUL-terminated text; an element is
// designated by the pointer to its "<".
// Bad input: the scanner never reads past the text's NUL; malformed or cut
// texts give null elements or the caller's default.
#ifndef ZANVIL_NET_XML_VORM_XML_H_
#define ZANVIL_NET_XML_VORM_XML_H_

#include <cstdint>

// The element at the end of the path, or null.
const char* VormXmlFind(const char* position, const char* path);
// The following sibling element (this one's subtree skipped), or null when
// the text or the enclosing element ends.
const char* VormXmlNext(const char* element);
// The following sibling with the same name, or null.
const char* VormXmlNextSame(const char* element);
// Writes the decoded content (at most size - 1 characters and a NUL) and
// returns its length; an empty-element tag or a null element gives the
// default text. -1 without output, with size below 1, or when the default
// is needed and null.
int32_t VormXmlContent(const char* element, char* output, int32_t size, const char* default_text);
// Signed decimal content, or the default when the content holds no digits.
int32_t VormXmlContentInt(const char* element, int32_t default_value);
// Dotted IPv4 content (host order, first part highest), or the default.
uint32_t VormXmlContentAddr(const char* element, uint32_t default_value);

#endif  // ZANVIL_NET_XML_VORM_XML_H_
