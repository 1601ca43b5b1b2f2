"""Short names for query results, shared by the XPath test tables."""


def label(e):
    """A short name for a result node that tells its kind apart.

    Elements give their name (with "#id" when they carry an id), attributes
    "@name", text nodes their text in quotes, and the document node "/".
    """
    xml = e.to_xml(False)
    if xml.startswith("<"):
        ident = e.attr("id")
        return e.name + ("#" + ident if ident else "")
    if e.name:
        return "@" + e.name
    if xml:
        return repr(e.text)
    return "/"
