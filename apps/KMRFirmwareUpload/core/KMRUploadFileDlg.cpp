// KMRUploadFileDlg: uploading by extension, upload scripts and their number formats.
#include "KMRUploadFileDlg.h"

#include "KMRCancellation.h"

#include <KMRBase/KMRFileHelper.h>
#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNode.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <cctype>
#include <cstdlib>
#include <strings.h>

// The extension starts at the first dot of the file name, so "logo.bmp" gives ".bmp" and "a.b.bmp"
// gives ".b.bmp", which matches none of the ".bmp", ".xml" or ".klbmp" branches of UploadFile.
KMRString KMRUploadFileDlg::GetExtension(const KMRString& path_i)
{
    // Only the file name counts: folders with dots in their names are common on Linux.
    const KMRString name = KMRFileHelper::GetFileName(path_i);
    // The search starts at index 1, so a leading dot does not count: ".bmp" alone has no extension
    // and "" is returned.
    const int dot = name.Find('.', 1);
    return dot >= 0 ? name.Mid(dot) : KMRString();
}

// Reads hexadecimal text with an optional 0x or 0X prefix and stops at the first character that is
// not a hex digit, so "0x1A" gives 26, "1G" gives 1 and null or empty text gives 0.
uint32_t KMRUploadFileDlg::_httoi(const char* text_i)
{
    if (text_i == nullptr)
        return 0;
    KMRString text(text_i);
    // Upper-casing lets a lower-case prefix and the digits a to f pass the upper-case comparisons
    // below.
    text.MakeUpper();
    const char* p = text.GetString();
    if (p[0] == '0' && p[1] == 'X')
        p += 2;
    uint32_t value = 0;
    for (; *p != '\0'; ++p)
    {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'A' && *p <= 'F')
            digit = *p - 'A' + 10;
        else
            break;
        // Each digit shifts the value left by four bits, so more than eight digits push the high
        // ones out: "123456789" gives 0x23456789.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

// Only a lower-case "0x" anywhere in the text selects hex; every occurrence is removed before
// parsing. Otherwise strtoul reads decimal up to the first non-digit, so "0X10" or empty text
// gives 0.
uint32_t KMRUploadFileDlg::_ConvertStringToInt(KMRString text_i)
{
    if (text_i.Find("0x") >= 0)
    {
        text_i.Replace("0x", "");
        return _httoi(text_i.GetString());
    }
    return static_cast<uint32_t>(std::strtoul(text_i.GetString(), nullptr, 10));
}

// items_o is cleared first. Any exception, from loading or reading an attribute, makes the result
// false, and items appended before it stay in items_o.
bool KMRUploadFileDlg::ReadScript(const KMRString& path_i, std::vector<ScriptFileStruc>& items_o)
{
    items_o.clear();
    try
    {
        KMRXMLDocument document;
        document.Load(path_i);
        const KMRXMLNodeList nodes = document.SelectNodes("FirmwareUploadScript/UploadItem");
        for (long i = 0; i < nodes.GetLength(); ++i)
        {
            const KMRXMLNode node = nodes.GetItem(i);
            ScriptFileStruc item;
            // The function and format values are cut to their low byte, so 0x101 reads as 1.
            item.m_ucFunction = static_cast<uint8_t>(_ConvertStringToInt(node.GetSingleAttribute("FunctionByte")));
            item.m_strFileName = node.GetSingleAttribute("FileName");
            item.m_ulContentID = _ConvertStringToInt(node.GetSingleAttribute("ContentID"));
            // Only "true" in any letter case sets the flag; every other value, including an empty
            // one, leaves it false.
            item.m_bDeleteBeforeUpload =
                ::strcasecmp(node.GetSingleAttribute("DeleteBeforeUpload").GetString(), "true") == 0;
            item.m_ucFileFormat = static_cast<uint8_t>(_ConvertStringToInt(node.GetSingleAttribute("FileFormat")));
            items_o.push_back(item);
        }
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// The extension picks the transfer: ".bmp" goes through UploadBitmap with the selected sign type,
// ".klbmp" is sent with format 0 and any other file with format 1. The letter case of the
// extension does not matter.
void KMRUploadFileDlg::UploadFile(uint32_t cid_i, const KMRString& path_i)
{
    if (m_pEngine == nullptr)
        throw KMRExceptionBase("KMRUploadFileDlg::UploadFile", "Please connect to the slave.");
    const KMRString extension = GetExtension(path_i);
    if (extension.CompareNoCase(".bmp") == 0)
    {
        // A sign type of 0 means no platform format was chosen, and a bitmap cannot be sent
        // without one.
        if (m_ucSignType == 0)
            throw KMRExceptionBase("FirmwareUpload::UploadBitmap", "Please select a plattform format");
        m_pEngine->UploadBitmap(path_i, cid_i, m_ucSignType);
    }
    else if (extension.CompareNoCase(".xml") == 0)
        _ProcessUploadScript();
    else if (extension.CompareNoCase(".klbmp") == 0)
        m_pEngine->UploadCidOrConfigFile(path_i, cid_i, 0);
    else
        m_pEngine->UploadCidOrConfigFile(path_i, cid_i, 1);
}

void KMRUploadFileDlg::_ProcessUploadScript()
{
    // Runs with dialogs, so the return value is always true and every error arrives as an
    // exception.
    _RunScript(m_strFilePath, true);
}

bool KMRUploadFileDlg::_ProcessUploadScriptNoGUI(KMRString path_i)
{
    // Without an engine this returns false instead of letting _RunScript throw.
    if (m_pEngine == nullptr)
        return false;
    return _RunScript(path_i, false);
}

// In interactive mode, failed transfers and checks are collected and thrown together at the end.
// Otherwise the first failed upload or download returns false and existence checks are skipped. In
// both modes, deletions and the pre-upload delete run outside any try, so their exceptions end the
// run and skip the remaining items.
bool KMRUploadFileDlg::_RunScript(const KMRString& path_i, bool interactive_i)
{
    if (m_pEngine == nullptr)
        throw KMRExceptionBase("UploadScript", "Please connect to the slave.");
    FirmwareUpload& engine = *m_pEngine;
    // One user-mode poll first, with and without dialogs; its result does not matter.
    try
    {
        // The poll passes 2 and the engine's response timeout. Every failure except cancellation
        // is swallowed.
        engine._PollControllerUSERMode(2, static_cast<uint32_t>(engine.GetResponseTimeout()));
    }
    catch (const KMRCancelledException&)
    {
        // Cancellation must stop the whole script, so it is the one exception passed on.
        throw;
    }
    catch (...)
    {
    }
    std::vector<ScriptFileStruc> items;
    if (!ReadScript(path_i, items))
    {
        // A script that cannot be read must not count as done.
        if (interactive_i)
            throw KMRExceptionBase("UploadScript", "ERROR: could not read the upload script " + path_i + "\n");
        return false;
    }
    KMRString errors;
    // The folder is asked for once and reused by every later download. If the picker returns
    // nothing, that item is skipped and the next download item asks again.
    KMRString folder;
    for (const ScriptFileStruc& item : items)
    {
        // Function codes: 0 uploads, 1 downloads, 2 deletes, 3 checks that the content exists; any
        // other value is ignored.
        switch (item.m_ucFunction)
        {
        case 0:
        {
            if (item.m_bDeleteBeforeUpload)
                engine.DeleteContentID(item.m_ulContentID);
            try
            {
                const bool bitmapFile = GetExtension(item.m_strFileName).CompareNoCase(".bmp") == 0;
                // Format 1 sends the file as a CID or config file unless it is a ".bmp", format 5
                // always does, and every other format, or a ".bmp" with format 1, goes to
                // UploadBitmap with the format as its sign type.
                if (item.m_ucFileFormat == 1 && !bitmapFile)
                    engine.UploadCidOrConfigFile(item.m_strFileName, item.m_ulContentID, 1);
                else if (item.m_ucFileFormat == 5)
                    engine.UploadCidOrConfigFile(item.m_strFileName, item.m_ulContentID, 5);
                else
                    engine.UploadBitmap(item.m_strFileName, item.m_ulContentID, item.m_ucFileFormat);
            }
            catch (...)
            {
                if (!interactive_i)
                {
                    // The slot is deleted again after a failed upload, so a half-written content
                    // is not left behind.
                    if (item.m_bDeleteBeforeUpload)
                        engine.DeleteContentID(item.m_ulContentID);
                    return false;
                }
                errors.AppendFormat("ERROR: could not upload \"%s\" at ContentID 0x%x\n",
                                    item.m_strFileName.GetString(), item.m_ulContentID);
            }
            break;
        }
        case 1:
        {
            if (folder.IsEmpty())
                folder = m_rUI.PickFolder("Pick a Directory");
            if (folder.IsEmpty())
                break;
            // The file name is the ContentID in four or more hex digits, so ContentID 0x2A becomes
            // "<folder>/0x002A.kl4700".
            const KMRString target = KMRString::Formatted("%s/0x%04X.kl4700", folder.GetString(), item.m_ulContentID);
            m_rUI.SetWaitCursor(true);
            try
            {
                engine.DownloadContent(target, item.m_ulContentID, item.m_ucFileFormat);
                m_rUI.SetWaitCursor(false);
            }
            catch (...)
            {
                // The wait cursor is reset on both paths, because the exception skips the reset
                // inside the try.
                m_rUI.SetWaitCursor(false);
                if (!interactive_i)
                    return false;
                errors.AppendFormat("ERROR: could not downlaod %s  (ContentID may not available on device)\n",
                                    target.GetString());
            }
            break;
        }
        case 2:
            engine.DeleteContentID(item.m_ulContentID);
            break;
        case 3:
            if (!interactive_i)
                break;
            try
            {
                engine.CheckIfCidExists(item.m_ulContentID);
            }
            catch (...)
            {
                errors.AppendFormat("ERROR: content 0x%x is not available!\n", item.m_ulContentID);
            }
            break;
        default:
            break;
        }
    }
    // All collected messages go out in one exception, one per line. true is returned only when
    // nothing failed.
    if (!errors.IsEmpty())
        throw KMRExceptionBase("UploadScript", errors);
    return true;
}
