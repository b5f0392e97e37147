/*
 * Gives the function name behind a Winsock import made by number, for either of the two DLL names
 * that share the table. A different DLL or a number not in the table yields nullopt, which leaves
 * the caller to deal with the bare ordinal.
 */
#include "vl/pe/image.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vl::pe {
namespace {

constexpr std::array<std::pair<uint16_t, std::string_view>, 31> kWs2_32Ordinals{{
    {1, "accept"},        {2, "bind"},          {3, "closesocket"},   {4, "connect"},
    {5, "getpeername"},   {6, "getsockname"},   {7, "getsockopt"},    {8, "htonl"},
    {9, "htons"},         {10, "ioctlsocket"},  {11, "inet_addr"},    {12, "inet_ntoa"},
    {13, "listen"},       {14, "ntohl"},        {15, "ntohs"},        {16, "recv"},
    {17, "recvfrom"},     {18, "select"},       {19, "send"},         {20, "sendto"},
    {21, "setsockopt"},   {22, "shutdown"},     {23, "socket"},       {51, "gethostbyaddr"},
    {52, "gethostbyname"}, {57, "gethostname"}, {111, "WSAGetLastError"}, {112, "WSASetLastError"},
    {115, "WSAStartup"},  {116, "WSACleanup"},  {151, "__WSAFDIsSet"},
}};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Folds only A to Z, so the result does not depend on the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<std::string_view> known_ordinal_name(std::string_view dll, uint16_t ordinal) {
  // The whole name must match, extension included: "WS2_32.DLL" is accepted, "ws2_32" is not.
  if (!equals_ignoring_case(dll, "wsock32.dll") && !equals_ignoring_case(dll, "ws2_32.dll"))
    return std::nullopt;
  for (const auto& [number, name] : kWs2_32Ordinals)
    if (number == ordinal) return name;
  return std::nullopt;
}

}  // namespace vl::pe
