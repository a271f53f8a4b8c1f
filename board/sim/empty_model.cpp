/*
 * Gives the inspect text of the model that refuses everything, and makes every interface request
 * fail with ENODEV, whatever the name.
 */
#include "board/sim/empty_model.h"

#include <cerrno>
#include <ostream>

namespace Board {
namespace Sim {

void EmptyModel::inspect(std::ostream& out) const
{
    out << "requests refused ENOTTY\n"
        << "writes refused EINVAL\n";
}

long NoInterfaces::onRequest(char const*, unsigned long, ifreq*)
{
    return -ENODEV;
}

void NoInterfaces::inspect(std::ostream& out) const
{
    out << "interfaces none\n";
}

} // namespace Sim
} // namespace Board
