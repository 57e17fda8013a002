#include "processor/MtsEspClient.h"

MtsEspClient::MtsEspClient() = default;
MtsEspClient::~MtsEspClient() = default;

bool MtsEspClient::hasMaster() const noexcept
{
    // The run-time loaded client library lands with MTS-ESP support; without it there is never a master.
    return false;
}

bool MtsEspClient::shouldFilterNote (int) const noexcept
{
    return false;
}

double MtsEspClient::ratioForNote (int) const noexcept
{
    return 1.0;
}
