// KMRContentCommands: content uploads, deletion, activation, download and brightness with their messages.
#include "KMRContentCommands.h"

#include "KMRServiceCommands.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace
{
// Must be called inside a catch handler: the bare throw rethrows the exception being handled, and
// without one std::terminate is called.
void ShowUploadFailure(IKMRUserInterface& ui_i)
{
    try
    {
        throw;
    }
    catch (const KMRExceptionBase& e)
    {
        // Only the exact message "CID error." is replaced, by a hint to delete the content ID
        // first; every other tool message is shown unchanged.
        const KMRString text =
            e.GetMessage() == "CID error." ? KMRString("please delete first the content ID") : e.GetMessage();
        ui_i.MessageBox(text, "Error", EKMRIcon::Error, EKMRButtons::Ok);
    }
    catch (...)
    {
        ui_i.MessageBox("An unknown error occurred.", "Error", EKMRIcon::Error, EKMRButtons::Ok);
    }
}

constexpr const char* INVALID_CID = "Please insert a valid Content ID";

void ShowInvalidCid(IKMRUserInterface& ui_i)
{
    ui_i.MessageBox(INVALID_CID, "Error", EKMRIcon::Warning, EKMRButtons::Ok);
}

// The directory part is cut at the later of '/' and '\\', and the name at its first dot, so
// "dir\\1A2B.v2.CID" gives "1A2B".
KMRString BaseName(const KMRString& path_i)
{
    const int slash = std::max(path_i.ReverseFind('/'), path_i.ReverseFind('\\'));
    KMRString name = path_i.Mid(slash + 1);
    const int dot = name.Find('.');
    return dot >= 0 ? name.Mid(0, dot) : name;
}

// The wait cursor is switched on for the guard's lifetime and off again on every exit, including
// returns and exceptions.
class WaitCursor
{
public:
    explicit WaitCursor(IKMRUserInterface& ui_i) : m_rUI(ui_i) { m_rUI.SetWaitCursor(true); }
    ~WaitCursor() { m_rUI.SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    IKMRUserInterface& m_rUI;
};
} // namespace

uint32_t KMRContentCommands::CidFromFileName(const KMRString& path_i)
{
    // Unlike ParseCid, nothing is checked here; the base name is converted whatever it holds.
    return KMRUploadFileDlg::_httoi(BaseName(path_i).GetString());
}

bool KMRContentCommands::ParseCid(const KMRString& text_i, uint32_t& cid_o)
{
    const int length = text_i.GetLength();
    // At most four digits, so a content ID is never above 0xFFFF; "1a2B" gives 0x1A2B = 6699, and
    // "0" is accepted and gives 0.
    if (length < 1 || length > 4)
        return false;
    for (int i = 0; i < length; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text_i.GetAt(i))))
            return false;
    cid_o = KMRUploadFileDlg::_httoi(text_i.GetString());
    return true;
}

bool KMRContentCommands::Upload(const KMRString& cidText_i)
{
    const KMRString& file = m_rLogic.GetFilePath();
    // A script names its content IDs itself; the field is not used.
    const bool script = !file.IsEmpty() && KMRUploadFileDlg::GetExtension(file).CompareNoCase(".xml") == 0;
    uint32_t cid = 0;
    // An empty field is allowed here and leaves cid at 0; only non-empty text that is not a valid
    // content ID is refused.
    if (!script && !cidText_i.IsEmpty() && !ParseCid(cidText_i, cid))
    {
        ShowInvalidCid(m_rUI);
        return false;
    }
    std::vector<std::pair<uint32_t, KMRString>> uploads;
    // With no file chosen and a content ID of 0 (empty field or "0"), the user picks files and
    // each goes to the content ID of its own name.
    if (cid == 0 && file.IsEmpty())
    {
        for (const KMRString& picked : m_rUI.PickOpenFiles(MULTI_FILE_FILTER, true))
        {
            uint32_t pickedCid = 0;
            // The names are checked before anything is sent, so one bad name uploads nothing at
            // all.
            if (!ParseCid(BaseName(picked), pickedCid))
            {
                m_rUI.MessageBox(KMRString::Formatted("The name of \"%s\" is not a content ID (one to four hexadecimal "
                                                      "digits). Nothing was uploaded.",
                                                      picked.GetString()),
                                 "Error", EKMRIcon::Warning, EKMRButtons::Ok);
                return false;
            }
            uploads.emplace_back(pickedCid, picked);
        }
        // Nothing picked, nothing uploaded: no success message.
        if (uploads.empty())
            return false;
    }
    else
    {
        // A single file goes to the field's content ID, which must be given.
        if (!script && cidText_i.IsEmpty())
        {
            ShowInvalidCid(m_rUI);
            return false;
        }
        // A script is uploaded with cid 0 because it names its content IDs itself.
        uploads.emplace_back(cid, file);
    }
    {
        WaitCursor cursor(m_rUI);
        try
        {
            // The files go in picking order and the first failure stops the rest; files already
            // sent stay on the controller and false is returned.
            for (const auto& [fileCid, path] : uploads)
                m_rLogic.UploadFile(fileCid, path);
        }
        catch (...)
        {
            ShowUploadFailure(m_rUI);
            return false;
        }
    }
    // The success message appears only after the wait cursor has been switched off.
    m_rUI.MessageBox("The Upload was successfull", "Upload", EKMRIcon::Information, EKMRButtons::Ok);
    return true;
}

bool KMRContentCommands::Delete(const KMRString& cidText_i)
{
    uint32_t cid = 0;
    if (!ParseCid(cidText_i, cid))
    {
        ShowInvalidCid(m_rUI);
        return false;
    }
    // The checked delete: a refused or unanswered delete must not read as done.
    try
    {
        // The cursor lives inside the try, so it is switched off before the catch shows the
        // failure.
        WaitCursor cursor(m_rUI);
        m_rEngine.DeleteContentIDChecked(cid);
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(m_rUI, "Error");
        return false;
    }
    m_rUI.MessageBox("The Content ID was deleted successfully", "Delete CID", EKMRIcon::Information, EKMRButtons::Ok);
    return true;
}

bool KMRContentCommands::Activate(const KMRString& cidText_i)
{
    uint32_t cid = 0;
    if (!ParseCid(cidText_i, cid))
    {
        ShowInvalidCid(m_rUI);
        return false;
    }
    try
    {
        // Activation runs without a wait cursor; a content ID of 0 passes ParseCid and is sent.
        m_rEngine.ActivateContent(cid);
    }
    catch (...)
    {
        m_rUI.MessageBox("Error: The content was not activated correct", "An error occurred.", EKMRIcon::Error,
                         EKMRButtons::Ok);
        return false;
    }
    m_rUI.MessageBox("The Content ID was set successfully", "Activate CID", EKMRIcon::Information, EKMRButtons::Ok);
    return true;
}

bool KMRContentCommands::Download(const KMRString& cidText_i)
{
    uint32_t cid = 0;
    // Unlike the other operations, download refuses content ID 0.
    if (!ParseCid(cidText_i, cid) || cid == 0)
    {
        ShowInvalidCid(m_rUI);
        return false;
    }
    KMRString path = m_rUI.PickSaveFile(" HSD (Hardware Specific Data) (*.hsd)|*.hsd||");
    // An empty path means the user cancelled; this returns false without a message.
    if (path.IsEmpty())
        return false;
    // The suffix check is case-sensitive and matches anywhere in the path, so "x.HSD" becomes
    // "x.HSD.hsd" while "a.hsd.bak" is kept.
    if (path.Find(".hsd") < 0)
        path += ".hsd";
    // Type byte 1 is sent when the sign type is 0, and 0 otherwise.
    const uint8_t type = m_rLogic.GetSignType() != 0 ? 0 : 1;
    try
    {
        WaitCursor cursor(m_rUI);
        m_rEngine.DownloadContent(path, cid, type);
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(m_rUI, "Error");
        return false;
    }
    // A successful download shows no message; true is the only sign of success.
    return true;
}

bool KMRContentCommands::SetBrightness(uint8_t percent_i)
{
    try
    {
        // The percentage is passed unchanged with no range check, and success shows no message.
        m_rEngine.SetSignBrightness(percent_i);
        return true;
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(m_rUI, "Error");
        return false;
    }
}
