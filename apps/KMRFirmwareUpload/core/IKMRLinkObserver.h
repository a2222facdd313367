// IKMRLinkObserver: told by a transmission that its link is gone.
#pragma once

// A receiver that also implements this interface learns at once when the transmission's
// link closed or a request could not go out, so its wait for an answer ends instead of
// running into the response time-out.
// Thread safety: OnLinkClosed may be called from the transmission's receive thread or from
// the sending thread; implementations must be safe for both.
class IKMRLinkObserver
{
public:
    // No answer will come for the request in flight.
    virtual void OnLinkClosed() = 0;

protected:
    ~IKMRLinkObserver() = default;
};
