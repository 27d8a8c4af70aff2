// Short English explanations of the server's status codes, for the people
// and scripts that read a client's error messages.
#ifndef CLIENT_STATUS_TEXT_H_
#define CLIENT_STATUS_TEXT_H_

#include <cstdint>
#include <string>

namespace qlclient {

// One line without a final stop, e.g. "locked by another client" for
// 0x9007; a code the table does not know gets a text naming its family.
std::string StatusText(uint16_t status);

// "error 0x9007: locked by another client"
std::string ErrorLine(uint16_t status);

}  // namespace qlclient

#endif  // CLIENT_STATUS_TEXT_H_
