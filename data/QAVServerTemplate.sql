-- The repository database at schema version 1: the file QAVServerTemplate.mdb
-- that the server copies when its repository holds no database yet. The
-- program upgrades it to the current version at its first opening.
--
-- Conventions: identifiers assigned on insertion are INTEGER PRIMARY KEY
-- AUTOINCREMENT; Yes/No columns are YESNO holding 0 or 1; dates are DATETIME
-- holding text "yyyy-mm-dd HH:nn:ss"; text columns compare without regard to
-- case (COLLATE UNOCASE). Sizes in TEXT(n) are the declared sizes.
-- A line "--@relation Name Table(Field) ForeignTable(Field) Attributes"
-- defines a relation that the template builder creates after the tables.

CREATE TABLE Settings (
    DatabaseVersion LONG,
    RepositoryPath TEXT(255) COLLATE UNOCASE
);
INSERT INTO Settings (DatabaseVersion) VALUES (1);

CREATE TABLE Status (
    ActivityLogEntryCount LONG NOT NULL DEFAULT 0
);

CREATE TABLE ActivityLogEntryTypes (
    LogEntryTypeID LONG NOT NULL PRIMARY KEY,
    TypeDescription TEXT(255) COLLATE UNOCASE
);

CREATE TABLE ActivityLog (
    LogEntryID INTEGER PRIMARY KEY AUTOINCREMENT,
    LogTimeStamp DATETIME,
    LogEntryTypeID LONG NOT NULL DEFAULT 0,
    LogText LONGTEXT COLLATE UNOCASE,
    FrontendID LONG,
    WorkstationID LONG,
    UserID LONG
);
CREATE INDEX "ActivityLog.LogTimeStamp" ON ActivityLog (LogTimeStamp);

CREATE TABLE Frontends (
    FrontendID INTEGER PRIMARY KEY AUTOINCREMENT,
    FrontendName TEXT(255) COLLATE UNOCASE NOT NULL,
    FrontendDescription LONGTEXT COLLATE UNOCASE,
    FrontendNotes LONGTEXT COLLATE UNOCASE,
    SourcePath TEXT(255) COLLATE UNOCASE,
    SourceFilename TEXT(255) COLLATE UNOCASE,
    MDWPath TEXT(255) COLLATE UNOCASE,
    AdminUsername TEXT(255) COLLATE UNOCASE,
    AdminPassword TEXT(255) COLLATE UNOCASE,
    CompileFrontend YESNO NOT NULL DEFAULT 0,
    CompileFrontendVersions TEXT(255) COLLATE UNOCASE,
    DestinationLocation LONG NOT NULL DEFAULT 1,
    CustomDestinationLocation TEXT(255) COLLATE UNOCASE,
    AllowedAccessVersions TEXT(255) COLLATE UNOCASE,
    IsAvailable YESNO NOT NULL DEFAULT 1,
    UnavailableMessage LONGTEXT COLLATE UNOCASE,
    OnDemandUpdate YESNO NOT NULL DEFAULT 0,
    DesktopIconName TEXT(255) COLLATE UNOCASE,
    MenuIconName TEXT(255) COLLATE UNOCASE,
    IconFile TEXT(255) COLLATE UNOCASE
);
-- The frontend editor relies on a duplicate name being refused (3022).
CREATE UNIQUE INDEX "Frontends.FrontendName" ON Frontends (FrontendName);

CREATE TABLE FrontendVersions (
    FrontendVersionID INTEGER PRIMARY KEY AUTOINCREMENT,
    FrontendID LONG NOT NULL,
    FriendlyVersionNumber TEXT(50) COLLATE UNOCASE,
    VersionDescription LONGTEXT COLLATE UNOCASE,
    VersionNotes LONGTEXT COLLATE UNOCASE,
    CommitDate DATETIME,
    Released YESNO NOT NULL DEFAULT 0,
    RequiredUpdate YESNO NOT NULL DEFAULT 0,
    Revoked YESNO NOT NULL DEFAULT 0
);
CREATE INDEX "FrontendVersions.FrontendID" ON FrontendVersions (FrontendID);

CREATE TABLE FrontendVersionFiles (
    FrontendVersionID LONG NOT NULL,
    Filename TEXT(255) COLLATE UNOCASE NOT NULL,
    fileSize LONG,
    MD5Hash TEXT(32) COLLATE UNOCASE
);
CREATE INDEX "FrontendVersionFiles.FrontendVersionID" ON FrontendVersionFiles (FrontendVersionID);

CREATE TABLE FrontendFiles (
    FrontendID LONG NOT NULL,
    Filename TEXT(255) COLLATE UNOCASE NOT NULL
);
CREATE INDEX "FrontendFiles.FrontendID" ON FrontendFiles (FrontendID);

CREATE TABLE DeployedFrontends (
    FrontendID LONG NOT NULL,
    FrontendVersionID LONG NOT NULL,
    WorkstationID LONG NOT NULL,
    UserID LONG,
    DateInstalled DATETIME,
    FrontendLocation TEXT(255) COLLATE UNOCASE,
    DestinationLocation LONG,
    CustomDestinationLocation TEXT(255) COLLATE UNOCASE
);
CREATE INDEX "DeployedFrontends.WorkstationID" ON DeployedFrontends (WorkstationID);
CREATE INDEX "DeployedFrontends.FrontendID" ON DeployedFrontends (FrontendID);

CREATE TABLE Workstations (
    WorkstationID INTEGER PRIMARY KEY AUTOINCREMENT,
    WorkstationUUID TEXT(38) COLLATE UNOCASE,
    ComputerName TEXT(255) COLLATE UNOCASE,
    DomainName TEXT(255) COLLATE UNOCASE,
    InstallLocation TEXT(255) COLLATE UNOCASE,
    LastConnected DATETIME,
    ClientVersion TEXT(50) COLLATE UNOCASE,
    ClientIP TEXT(50) COLLATE UNOCASE,
    IsWinNT YESNO NOT NULL DEFAULT 0,
    OSString TEXT(255) COLLATE UNOCASE,
    InstalledAccessVersions TEXT(255) COLLATE UNOCASE,
    LastUserID LONG
);
CREATE INDEX "Workstations.WorkstationUUID" ON Workstations (WorkstationUUID);

CREATE TABLE Users (
    UserID INTEGER PRIMARY KEY AUTOINCREMENT,
    WindowsUsername TEXT(255) COLLATE UNOCASE,
    FullName TEXT(255) COLLATE UNOCASE,
    LastWorkstationID LONG,
    LastTimeSeen DATETIME
);
CREATE INDEX "Users.WindowsUsername" ON Users (WindowsUsername);

CREATE TABLE Groups (
    GroupID INTEGER PRIMARY KEY AUTOINCREMENT,
    GroupName TEXT(255) COLLATE UNOCASE NOT NULL,
    GroupDescription LONGTEXT COLLATE UNOCASE,
    WindowsGroupName TEXT(255) COLLATE UNOCASE
);
-- The group editor relies on a duplicate name being refused (3022).
CREATE UNIQUE INDEX "Groups.GroupName" ON Groups (GroupName);

CREATE TABLE GroupUsers (GroupID LONG NOT NULL, UserID LONG NOT NULL);
CREATE INDEX "GroupUsers.GroupID" ON GroupUsers (GroupID);
CREATE INDEX "GroupUsers.UserID" ON GroupUsers (UserID);

CREATE TABLE GroupWorkstations (GroupID LONG NOT NULL, WorkstationID LONG NOT NULL);
CREATE INDEX "GroupWorkstations.GroupID" ON GroupWorkstations (GroupID);
CREATE INDEX "GroupWorkstations.WorkstationID" ON GroupWorkstations (WorkstationID);

CREATE TABLE FrontendGroups (FrontendID LONG NOT NULL, GroupID LONG NOT NULL);
CREATE INDEX "FrontendGroups.FrontendID" ON FrontendGroups (FrontendID);

CREATE TABLE FrontendUsers (FrontendID LONG NOT NULL, UserID LONG NOT NULL);
CREATE INDEX "FrontendUsers.FrontendID" ON FrontendUsers (FrontendID);
CREATE INDEX "FrontendUsers.UserID" ON FrontendUsers (UserID);

CREATE TABLE FrontendWorkstations (FrontendID LONG NOT NULL, WorkstationID LONG NOT NULL);
CREATE INDEX "FrontendWorkstations.FrontendID" ON FrontendWorkstations (FrontendID);
CREATE INDEX "FrontendWorkstations.WorkstationID" ON FrontendWorkstations (WorkstationID);

-- Deleting a frontend deletes its deployment rows (cascading delete 0x1000, left join 0x1000000).
--@relation FrontendsDeployedFrontends Frontends(FrontendID) DeployedFrontends(FrontendID) 0x1001000
